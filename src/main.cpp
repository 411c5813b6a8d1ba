#include <csignal>

#include <QApplication>
#include <QMainWindow>
#include <QTabWidget>

int main(int argc, char** argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    QApplication app(argc, argv);
    QMainWindow window;
    auto* tabs = new QTabWidget;
    tabs->addTab(new QWidget, QStringLiteral("Client"));
    tabs->addTab(new QWidget, QStringLiteral("Server"));
    window.setCentralWidget(tabs);
    window.setWindowTitle(QStringLiteral("Lumetra"));
    window.show();
    return app.exec();
}
