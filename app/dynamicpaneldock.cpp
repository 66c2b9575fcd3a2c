/*
 * Hosts a QML scene in a dock and feeds it two models. The constructor prepares only the frame and
 * an empty view; setCoreModel fills the models, publishes them and then loads the scene.
 */
#include "dynamicpaneldock.h"

#include "treemodels.h"

#include <QCoreApplication>
#include <QQmlContext>
#include <QQuickWidget>
#include <QUrl>

DynamicPanelDock::DynamicPanelDock(QWidget* parent)
    : QDockWidget(parent),
      quickWidget_(new QQuickWidget(this)),
      classModel_(new ClassModel(this)),
      categoryModel_(new CategoryModel(this))
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("DynamicPanelDock"));
    resize(400, 300);
    setMinimumSize(400, 200);
    setAcceptDrops(true);
    setFeatures(QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable |
                QDockWidget::DockWidgetFloatable);
    setAllowedAreas(Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea);
    setWindowTitle(QCoreApplication::translate("DynamicPanelDock", "Dynamic Panel", nullptr));

    quickWidget_->setResizeMode(QQuickWidget::SizeRootObjectToView);
    // With drops off here, Qt offers a drag over the scene to the dock instead.
    quickWidget_->setAcceptDrops(false);
    setWidget(quickWidget_);
    // An empty widget replaces the native title bar, so its title and buttons are not drawn.
    setTitleBarWidget(new QWidget(this));
}

DynamicPanelDock::~DynamicPanelDock()
{
    // The scene reads the models until it goes.
    delete quickWidget_;
    // Deleting a child also takes it off its parent's list, so QObject does not delete it again.
    delete classModel_;
    delete categoryModel_;
}

// The argument is ignored; the call itself triggers the loading.
void DynamicPanelDock::setCoreModel(zelto::nimbulo::CoreModel*)
{
    QQmlContext* context = quickWidget_->rootContext();
    classModel_->rebuild();
    context->setContextProperty(QStringLiteral("classModel"), classModel_);
    categoryModel_->rebuild();
    context->setContextProperty(QStringLiteral("categoryModel"), categoryModel_);
    // Comes last so that the scene's bindings find both models at their first evaluation. The path
    // is relative to the working directory.
    quickWidget_->setSource(QUrl(QStringLiteral("file:qml/DynamicPanel.qml")));
}
