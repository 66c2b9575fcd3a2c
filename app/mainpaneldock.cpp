/*
 * Hosts the main QML scene in a QQuickWidget inside a dock. The constructor builds the empty
 * widget; setCoreModel then publishes the controller, its timeline, both buffer sets and the local
 * config as context properties and loads the scene last. It can be called repeatedly: the one
 * connection to the scene's window is replaced, not added to.
 */
#include "mainpaneldock.h"

#include "app_paths.h"
#include "coremodel.h"

#include <QCoreApplication>
#include <QQmlContext>
#include <QQuickWidget>
#include <QQuickWindow>
#include <QSettings>
#include <QUrl>

using zelto::nimbulo::CoreModel;
using zelto::nimbulo::Timeline;

MainPanelDock::MainPanelDock(QWidget* parent) : QDockWidget(parent), quickWidget_(nullptr)
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("MainPanelDock"));
    resize(800, 600);
    QSizePolicy policy(QSizePolicy::Maximum, QSizePolicy::Preferred);
    policy.setHorizontalStretch(0);
    policy.setVerticalStretch(0);
    policy.setHeightForWidth(sizePolicy().hasHeightForWidth());
    setSizePolicy(policy);
    setMinimumSize(400, 300);
    setAcceptDrops(true);
    setFeatures(QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable |
                QDockWidget::DockWidgetFloatable);
    setAllowedAreas(Qt::AllDockWidgetAreas);
    setWindowTitle(QCoreApplication::translate("MainPanelDock", "Main Panel", nullptr));

    quickWidget_ = new QQuickWidget(this);
    quickWidget_->setResizeMode(QQuickWidget::SizeRootObjectToView);
    // Drops pass on to the main window.
    quickWidget_->setAcceptDrops(false);
    setWidget(quickWidget_);
    // An empty widget takes the place of the standard title bar, so no title or buttons are drawn.
    setTitleBarWidget(new QWidget(this));
    setMouseTracking(true);
}

MainPanelDock::~MainPanelDock()
{
    QObject::disconnect(syncConnection_);
    // Deleted by hand while config_ still exists: the scene holds a pointer to it, and as a child
    // widget it would otherwise go only after the members.
    delete quickWidget_;
}

void MainPanelDock::setCoreModel(CoreModel* coreModel)
{
    if (!coreModel)
        return;
    Timeline* timeline = coreModel->timeline;
    QQmlContext* context = quickWidget_->rootContext();

    // One connection whatever the number of calls: the interval is computed
    // once per synchronisation.
    QObject::disconnect(syncConnection_);
    context->setContextProperty(QStringLiteral("timeline"), timeline);
    syncConnection_ = connect(quickWidget_->quickWindow(), &QQuickWindow::beforeSynchronizing,
                              timeline, &Timeline::updateTimeInterval);
    context->setContextProperty(QStringLiteral("trackBuffers"),
                                QVariant::fromValue(timeline->trackBuffers()));
    context->setContextProperty(QStringLiteral("renderBuffers"),
                                QVariant::fromValue(coreModel->renderBuffers));
    context->setContextProperty(QStringLiteral("config"), &config_);
    context->setContextProperty(QStringLiteral("coremodel"), coreModel);

    // Read on every call, so a changed setting takes effect with the next one; a missing key means
    // the single scene.
    QSettings settings(zelto::nimbulo::settingsFilePath(), QSettings::IniFormat);
    const bool split = settings.contains(QStringLiteral("SplitWindow")) &&
                       settings.value(QStringLiteral("SplitWindow")).toBool();
    // Has to follow the context properties, since the scene's bindings look them up while it is
    // created. The relative path is resolved against the current directory.
    quickWidget_->setSource(QUrl(split ? QStringLiteral("file:qml/MainPanelSplit.qml")
                                       : QStringLiteral("file:qml/MainPanel.qml")));
    timeline_ = timeline;
}
