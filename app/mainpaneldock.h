#pragma once

#include "config.h"

#include <QDockWidget>
#include <QMetaObject>
#include <QPointer>

class QQuickWidget;

namespace zelto::nimbulo {
class CoreModel;
class Timeline;
} // namespace zelto::nimbulo

// The main window's central widget: the main scene with the timeline, the
// tracks, the render buffers, the file helpers and the controller.
class MainPanelDock : public QDockWidget {
    Q_OBJECT

public:
    explicit MainPanelDock(QWidget* parent = nullptr);
    ~MainPanelDock() override;

    // Sets the scene's context properties anew and creates the scene again.
    void setCoreModel(zelto::nimbulo::CoreModel* coreModel);

    QQuickWidget* quickWidget() const { return quickWidget_; }
    Config* config() { return &config_; }

protected:
    void mouseMoveEvent(QMouseEvent*) override {}

private:
    QQuickWidget* quickWidget_;
    QPointer<zelto::nimbulo::Timeline> timeline_;
    QMetaObject::Connection syncConnection_;
    Config config_;
};
