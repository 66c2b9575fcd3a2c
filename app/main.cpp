#include <QApplication>
#include <QMainWindow>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationVersion(QStringLiteral("2.1.7"));
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Nimbulo 2"));
    window.show();
    return app.exec();
}
