/*
 * Shows the control panel's QML scene in a dock. The constructor prepares an empty QQuickWidget,
 * and setCoreModel later hands it the timeline and loads the scene. From then on the scene's
 * window calls Timeline::updateTimeInterval before it synchronizes a frame.
 */
#include "controlpaneldock.h"

#include "coremodel.h"

#include <QCoreApplication>
#include <QQmlContext>
#include <QQuickWidget>
#include <QQuickWindow>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>

using zelto::nimbulo::CoreModel;
using zelto::nimbulo::Timeline;

ControlPanelDock::ControlPanelDock(QWidget* parent) : QDockWidget(parent), quickWidget_(nullptr)
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("ControlPanelDock"));
    resize(400, 160);
    setMinimumSize(400, 160);
    setAcceptDrops(true);
    setFeatures(QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable |
                QDockWidget::DockWidgetFloatable);
    setAllowedAreas(Qt::TopDockWidgetArea | Qt::BottomDockWidgetArea);
    setWindowTitle(QCoreApplication::translate("ControlPanelDock", "Control Panel", nullptr));

    quickWidget_ = new QQuickWidget(this);
    quickWidget_->setResizeMode(QQuickWidget::SizeRootObjectToView);
    quickWidget_->setAcceptDrops(false);
    setWidget(quickWidget_);
    // An empty widget in place of the title bar hides it.
    setTitleBarWidget(new QWidget(this));
}

ControlPanelDock::~ControlPanelDock()
{
    // Cut first, so that tearing down the widget cannot reach the timeline any more.
    QObject::disconnect(syncConnection_);
    delete quickWidget_;
}

void ControlPanelDock::setCoreModel(CoreModel* coreModel)
{
    if (!coreModel)
        return;
    Timeline* timeline = coreModel->timeline;
    // Without this, a second call would add another connection and the timeline would update twice
    // per frame.
    QObject::disconnect(syncConnection_);
    QQmlContext* context = quickWidget_->rootContext();
    // The properties go in before setSource, because the scene's bindings look them up while it
    // loads.
    context->setContextProperty(QStringLiteral("timeline"), timeline);
    context->setContextProperty(QStringLiteral("trackBuffers"),
                                QVariant::fromValue(timeline->trackBuffers()));
    quickWidget_->setSource(QUrl(QStringLiteral("file:qml/ControlPanel.qml")));
    syncConnection_ = connect(quickWidget_->quickWindow(), &QQuickWindow::beforeSynchronizing,
                              timeline, &Timeline::updateTimeInterval);
}
