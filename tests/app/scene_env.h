#pragma once

#include "mainwindow.h"

#include <QApplication>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QStringList>
#include <QtGlobal>

namespace apptest {

// Scenes render with the software scene graph in these tests, and every QML
// message is collected (warnings fail the test).
inline QStringList& qmlMessages()
{
    static QStringList messages;
    return messages;
}

inline void collectQmlMessages(QtMsgType type, const QMessageLogContext&, const QString& msg)
{
    // Every warning counts, save those of the test machine itself: its
    // missing runtime folder, the offscreen platform's window limits and the
    // X server refusing a focus request for a dialog not yet mapped.
    const bool environment = msg.startsWith(QLatin1String("QStandardPaths:")) ||
                             msg.contains(QLatin1String("This plugin does not support")) ||
                             msg.startsWith(QLatin1String("QXcbConnection: XCB error"));
    if (type != QtDebugMsg && type != QtInfoMsg && !environment)
        qmlMessages().append(msg);
    fprintf(stderr, "%s\n", qPrintable(msg));
}

// The scenes look as in the program: its palette and controls style.
inline void setUpScenes()
{
    QQuickWindow::setSceneGraphBackend(QSGRendererInterface::Software);
    QApplication::setPalette(MainWindow::darkPalette());
    static const bool styled = [] {
        QQuickStyle::setStyle(QStringLiteral("Fusion"));
        return true;
    }();
    (void)styled;
    qInstallMessageHandler(collectQmlMessages);
    qmlMessages().clear();
}

} // namespace apptest
