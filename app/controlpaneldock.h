#pragma once

#include <QDockWidget>
#include <QMetaObject>

class QQuickWidget;

namespace zelto::nimbulo {
class CoreModel;
}

// A dock with the timeline scene alone; a window may place it at its top or
// bottom.
class ControlPanelDock : public QDockWidget {
    Q_OBJECT

public:
    explicit ControlPanelDock(QWidget* parent = nullptr);
    ~ControlPanelDock() override;

    void setCoreModel(zelto::nimbulo::CoreModel* coreModel);
    QQuickWidget* quickWidget() const { return quickWidget_; }

private:
    QQuickWidget* quickWidget_;
    QMetaObject::Connection syncConnection_;
};
