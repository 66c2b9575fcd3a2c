/*
 * Builds the main window's actions, menus, central widget and status bar in code and hands them
 * out as public pointers. setupUi() creates and names the objects, places them in the window,
 * calls retranslateUi() for the texts and finally connects slots by name. retranslateUi() can be
 * run again later to change the language, but only after setupUi() has filled the pointers.
 */
#pragma once

// The main window's form, written out as the designer would generate it.

#include <QAction>
#include <QCoreApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMetaObject>
#include <QStatusBar>
#include <QWidget>

// Does not own what it points to: the widgets and actions have the window or its menu bar as Qt
// parent and are deleted with it. The pointers must not be used after that.
class Ui_MainWindow {
public:
    QAction* openFile = nullptr;
    QAction* listenNet = nullptr;
    QAction* controlPanel = nullptr;
    QAction* fullScreen = nullptr;
    QAction* actionAbout = nullptr;
    QWidget* centralwidget = nullptr;
    QMenuBar* menubar = nullptr;
    QMenu* menuFile = nullptr;
    QMenu* menuView = nullptr;
    QMenu* menuWindow = nullptr;
    QMenu* menuAbout = nullptr;
    QStatusBar* statusbar = nullptr;

    // Meant to be called once per window, before any member is used. A second call would create
    // another set of objects and overwrite the pointers.
    void setupUi(QMainWindow* MainWindow)
    {
        // Keeps a name the caller has already set.
        if (MainWindow->objectName().isEmpty())
            MainWindow->setObjectName(QString::fromUtf8("MainWindow"));
        MainWindow->resize(1200, 800);
        openFile = new QAction(MainWindow);
        openFile->setObjectName(QString::fromUtf8("openFile"));
        listenNet = new QAction(MainWindow);
        listenNet->setObjectName(QString::fromUtf8("listenNet"));
        controlPanel = new QAction(MainWindow);
        controlPanel->setObjectName(QString::fromUtf8("controlPanel"));
        controlPanel->setCheckable(true);
        // Set before connectSlotsByName() runs, so a slot connected there does not see this first
        // change. The initial state agrees with Timeline, whose controlPanelDisplayed_ starts as
        // true.
        controlPanel->setChecked(true);
        fullScreen = new QAction(MainWindow);
        fullScreen->setObjectName(QString::fromUtf8("fullScreen"));
        // Checkable but left unchecked, like fullScreen_ in Timeline, which starts as false.
        fullScreen->setCheckable(true);
        actionAbout = new QAction(MainWindow);
        actionAbout->setObjectName(QString::fromUtf8("actionAbout"));
        centralwidget = new QWidget(MainWindow);
        centralwidget->setObjectName(QString::fromUtf8("centralwidget"));
        MainWindow->setCentralWidget(centralwidget);
        menubar = new QMenuBar(MainWindow);
        menubar->setObjectName(QString::fromUtf8("menubar"));
        // Only a starting size, as wide as the 1200 pixels above; the main window's layout places
        // the bar from then on.
        menubar->setGeometry(QRect(0, 0, 1200, 23));
        menuFile = new QMenu(menubar);
        menuFile->setObjectName(QString::fromUtf8("menuFile"));
        menuView = new QMenu(menubar);
        menuView->setObjectName(QString::fromUtf8("menuView"));
        menuWindow = new QMenu(menubar);
        menuWindow->setObjectName(QString::fromUtf8("menuWindow"));
        menuAbout = new QMenu(menubar);
        menuAbout->setObjectName(QString::fromUtf8("menuAbout"));
        MainWindow->setMenuBar(menubar);
        statusbar = new QStatusBar(MainWindow);
        statusbar->setObjectName(QString::fromUtf8("statusbar"));
        MainWindow->setStatusBar(statusbar);

        // Being a child of the menu bar does not show a menu; adding its menuAction() does. The
        // order of these calls is the order on screen.
        menubar->addAction(menuFile->menuAction());
        menubar->addAction(menuView->menuAction());
        menubar->addAction(menuWindow->menuAction());
        menubar->addAction(menuAbout->menuAction());
        menuFile->addAction(openFile);
        menuFile->addAction(listenNet);
        menuView->addAction(controlPanel);
        menuWindow->addAction(fullScreen);
        menuAbout->addAction(actionAbout);

        retranslateUi(MainWindow);

        // Matches slots called on_<objectName>_<signal> on the window with its child objects. It
        // must come last, since it finds only children that exist and are already named; renaming
        // an object breaks such a slot's connection.
        QMetaObject::connectSlotsByName(MainWindow);
    }

    // Sets only texts, titles and shortcuts, so checked states and connections survive a repeat
    // call. "MainWindow" is the translation context and has to match the one in the translation
    // files, or the source text is shown.
    void retranslateUi(QMainWindow* MainWindow)
    {
        MainWindow->setWindowTitle(QCoreApplication::translate("MainWindow", "Nimbulo 2", nullptr));
        openFile->setText(QCoreApplication::translate("MainWindow", "Open File", nullptr));
        // Shortcuts are translated too, so a translation can assign other keys.
        openFile->setShortcut(QCoreApplication::translate("MainWindow", "Ctrl+O", nullptr));
        listenNet->setText(QCoreApplication::translate("MainWindow", "Listen for Data", nullptr));
        listenNet->setShortcut(QCoreApplication::translate("MainWindow", "Ctrl+R", nullptr));
        controlPanel->setText(QCoreApplication::translate("MainWindow", "Control Panel", nullptr));
        fullScreen->setText(QCoreApplication::translate("MainWindow", "Full Screen", nullptr));
        fullScreen->setShortcut(QCoreApplication::translate("MainWindow", "Ctrl+F", nullptr));
        actionAbout->setText(QCoreApplication::translate("MainWindow", "About", nullptr));
        menuFile->setTitle(QCoreApplication::translate("MainWindow", "File", nullptr));
        menuView->setTitle(QCoreApplication::translate("MainWindow", "View", nullptr));
        menuWindow->setTitle(QCoreApplication::translate("MainWindow", "Window", nullptr));
        menuAbout->setTitle(QCoreApplication::translate("MainWindow", "About", nullptr));
    }
};

namespace Ui {
// The namespace lets a window class also be called MainWindow and still refer to this form as
// Ui::MainWindow.
class MainWindow : public Ui_MainWindow {};
} // namespace Ui
