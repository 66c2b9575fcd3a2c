#pragma once

#include <QDockWidget>

class QQuickWidget;
class ClassModel;
class CategoryModel;

namespace zelto::nimbulo {
class CoreModel;
}

// A dock with a view into the framework: the registered classes and the live
// category instances. Built and kept current with every controller change.
class DynamicPanelDock : public QDockWidget {
    Q_OBJECT

public:
    explicit DynamicPanelDock(QWidget* parent = nullptr);
    ~DynamicPanelDock() override;

    void setCoreModel(zelto::nimbulo::CoreModel* coreModel);

    QQuickWidget* quickWidget() const { return quickWidget_; }
    ClassModel* classModel() const { return classModel_; }
    CategoryModel* categoryModel() const { return categoryModel_; }

private:
    QQuickWidget* quickWidget_;
    ClassModel* classModel_;
    CategoryModel* categoryModel_;
};
