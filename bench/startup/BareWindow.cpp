// The yardstick of bench_startup: the least a Qt Widgets application with the main
// window's shape does before its window is mapped (a main window holding a tab widget
// with two pages, the size the application asks for).
#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QTabWidget>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Bare"));
    auto* tabs = new QTabWidget;
    tabs->addTab(new QLabel(QStringLiteral("Client")), QStringLiteral("Client"));
    tabs->addTab(new QLabel(QStringLiteral("Server")), QStringLiteral("Server"));
    window.setCentralWidget(tabs);
    window.resize(1280, 800);
    window.show();
    return QApplication::exec();
}
