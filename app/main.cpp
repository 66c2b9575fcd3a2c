#include "mainwindow.h"
#include "startup.h"

#include <QApplication>
#include <QDir>
#include <QFont>
#include <QIcon>
#include <QPalette>
#include <QQuickStyle>

int main(int argc, char* argv[])
{
    using namespace zelto::nimbulo;
    returnLargeBlocksToTheSystem();
    keepSceneAtlasSmall();

    const QPalette palette = MainWindow::darkPalette();
    QCoreApplication::setAttribute(Qt::AA_DisableHighDpiScaling);
    QApplication app(argc, argv);
    registerScenePlayerType();

    const QString family = loadApplicationFont();
    QApplication::setPalette(palette);
    if (!family.isEmpty())
        QApplication::setFont(QFont(family));
    QApplication::setOrganizationName(QStringLiteral("Zeltonic"));
    QApplication::setApplicationVersion(QStringLiteral("2.1.7"));
    QApplication::setWindowIcon(QIcon(launchOrDataFile(QString::fromLatin1(kIconFile))));

    // From here on the category files and the scenes are read relative to
    // the data root.
    QDir::setCurrent(dataRoot());
    registerFileDialogType();
    // The scenes' controls follow the application palette.
    QQuickStyle::setStyle(QStringLiteral("Fusion"));

    MainWindow window;
    window.setPalette(palette);
    window.show();
    return app.exec();
}
