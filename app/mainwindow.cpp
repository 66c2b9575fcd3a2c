#include "mainwindow.h"

#include "coremodel.h"
#include "dynamicpaneldock.h"
#include "mainpaneldock.h"
#include "ui_mainwindow.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QPalette>
#include <QUrl>

using zelto::nimbulo::CoreModel;

namespace {

const char* const kMenuBarStyle =
    "QMenuBar { background-color:#2B2C2E; }"
    "QMenuBar::item { color:#CCCCCC; background-color:#2B2C2E;}"
    "QMenuBar::item:pressed { color: #808080; background:#2B2C2E; }"
    "QMenuBar::item:selected { color: #808080; background:#2B2C2E; }"
    "QMenu::item { color:#CCCCCC; background-color:#2B2C2E; }"
    "QMenu::item:pressed { color: #808080; background:#2B2C2E; }"
    "QMenu::item:selected { color: #808080; background:#2B2C2E; }";

const char* const kMenuStyle =
    "color:#CCCCCC; background-color:#2B2C2E;"
    "QMenu::item:pressed { color: #808080; background:#2B2C2E; }"
    "QMenu::item:selected { color: #808080; background:#2B2C2E; }";

} // namespace

QPalette MainWindow::darkPalette()
{
    QPalette p;
    const auto set = [&p](QPalette::ColorRole role, const QColor& c) {
        p.setColor(QPalette::All, role, c);
    };
    set(QPalette::ToolTipBase, QColor("#010101"));
    // Light on the black tip: the platform's dark text would not read.
    set(QPalette::ToolTipText, QColor("#E6E6E6"));
    set(QPalette::AlternateBase, QColor(1, 1, 1));
    set(QPalette::Base, QColor(1, 1, 1));
    set(QPalette::Dark, QColor("#222325"));
    set(QPalette::Window, QColor("#2B2C2E"));
    set(QPalette::Mid, QColor("#2B2C2E"));
    set(QPalette::Button, QColor("#3A3D3F"));
    set(QPalette::Midlight, QColor("#4D4D4D"));
    set(QPalette::Light, QColor("#666666"));
    set(QPalette::Highlight, QColor("#999999"));
    set(QPalette::Text, QColor("#CCCCCC"));
    set(QPalette::ButtonText, QColor("#AAAAAA"));
    set(QPalette::WindowText, QColor("#CCCCCC"));
    set(QPalette::BrightText, QColor("#EEEEEE"));
    set(QPalette::HighlightedText, QColor("#222325"));
    set(QPalette::PlaceholderText, QColor("#808080"));
    return p;
}

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent),
      ui_(new Ui_MainWindow),
      coreModel_(new CoreModel(this)),
      dynamicPanelDock_(new DynamicPanelDock(this)),
      mainPanelDock_(new MainPanelDock(this))
{
    ui_->setupUi(this);

    ui_->menubar->setStyleSheet(QString::fromLatin1(kMenuBarStyle));
    for (QMenu* menu : {ui_->menuFile, ui_->menuView, ui_->menuWindow, ui_->menuAbout})
        menu->setStyleSheet(QString::fromLatin1(kMenuStyle));
    menuBar()->show();
    statusBar()->hide();

    setAcceptDrops(true);

    // A change can come from inside a scene's own call (a clip or a track
    // deleted from the timeline): the docks rebuild their scenes from the
    // event loop, never under the call that is still running in them.
    connect(coreModel_, &CoreModel::changed, this, &MainWindow::scheduleCoreModelChange);
    connect(ui_->openFile, &QAction::triggered, coreModel_, &CoreModel::onFileOpenAction);
    connect(ui_->listenNet, &QAction::triggered, coreModel_, &CoreModel::onNetListenAction);
    connect(ui_->controlPanel, &QAction::triggered, coreModel_, &CoreModel::onShowControlPanel);
    connect(ui_->actionAbout, &QAction::triggered, coreModel_, &CoreModel::onAboutAction);
    connect(ui_->fullScreen, &QAction::triggered, this, &MainWindow::onFullScreen);

    setCentralWidget(mainPanelDock_);
    // The dynamic panel is built and kept current but never shown: left to
    // Qt, a child dock shows with the window, hidden under the central
    // widget, and its scene drew every frame in a GL context of its own.
    dynamicPanelDock_->hide();

    coreModel_->init();
    // The docks receive the controller before the window is shown.
    onCoreModelChange();
}

MainWindow::~MainWindow()
{
    delete mainPanelDock_;
    delete dynamicPanelDock_;
    delete coreModel_;
    delete ui_;
}

void MainWindow::scheduleCoreModelChange()
{
    if (changePending_)
        return;
    changePending_ = true;
    QMetaObject::invokeMethod(this, "onCoreModelChange", Qt::QueuedConnection);
}

void MainWindow::onCoreModelChange()
{
    changePending_ = false;
    dynamicPanelDock_->setCoreModel(coreModel_);
    mainPanelDock_->setCoreModel(coreModel_);
}

void MainWindow::onFullScreen(bool checked)
{
    if (checked) {
        showFullScreen();
        mainPanelDock_->setVisible(true);
        menuBar()->hide();
        coreModel_->timeline->setControlPanelDisplayed(false);
        coreModel_->timeline->setfullScreen(true);
    } else {
        showNormal();
        menuBar()->show();
        coreModel_->timeline->setControlPanelDisplayed(true);
        coreModel_->timeline->setfullScreen(false);
    }
}

void MainWindow::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape && ui_->fullScreen->isChecked())
        ui_->fullScreen->trigger();
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* event)
{
    QStringList paths;
    const QList<QUrl> urls = event->mimeData()->urls();
    for (const QUrl& url : urls)
        paths.append(url.toLocalFile());
    // Each file is opened like a chosen one, in the order dropped.
    for (const QString& path : qAsConst(paths))
        coreModel_->openFile(path);
    if (!paths.isEmpty())
        emit filesDropped(paths);
}
