// QAVO-Vantorel: the station, or the processor when started under the processor's identity.
#include <QApplication>
#include <QMainWindow>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("QAVO-Vantorel"));
    QApplication::setOrganizationDomain(QStringLiteral("vantorel.com"));

    // The workflow window is filled in by the workflow subsystem; until then the station opens an
    // empty main window.
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("QAVO-Vantorel"));
    window.resize(1024, 768);
    window.show();
    return app.exec();
}
