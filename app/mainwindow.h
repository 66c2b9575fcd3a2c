#pragma once

#include <QMainWindow>
#include <QStringList>

class Ui_MainWindow;
class DynamicPanelDock;
class MainPanelDock;

namespace zelto::nimbulo {
class CoreModel;
}

// The program's window: menus, full screen, dropped files, and the two docks
// that show the controller's scenes.
class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    zelto::nimbulo::CoreModel* coreModel() const { return coreModel_; }
    MainPanelDock* mainPanelDock() const { return mainPanelDock_; }
    DynamicPanelDock* dynamicPanelDock() const { return dynamicPanelDock_; }
    Ui_MainWindow* form() const { return ui_; }

    // The palette of the whole application.
    static QPalette darkPalette();

signals:
    // Local paths of files dropped on the window, in order, after they were
    // handed to the controller.
    void filesDropped(const QStringList& paths);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private slots:
    void onCoreModelChange();

private:
    void onFullScreen(bool checked);
    void scheduleCoreModelChange();

    Ui_MainWindow* ui_;
    zelto::nimbulo::CoreModel* coreModel_;
    DynamicPanelDock* dynamicPanelDock_;
    MainPanelDock* mainPanelDock_;
    bool changePending_ = false;
};
