// The main window to the keyboard and to a screen reader: Tab goes round each tab's
// controls and only those, each with a name.

#include <QAccessible>
#include <QApplication>
#include <QMainWindow>
#include <QTemporaryDir>
#include <QTest>

#include "AppSupport.h"
#include "ClientTab.h"
#include "DetailPane.h"
#include "MainTabSet.h"
#include "MainView.h"
#include "ServerTab.h"
#include "SettingsStore.h"

namespace {

QString accessibleName(QWidget* widget)
{
    QAccessibleInterface* shown = QAccessible::queryAccessibleInterface(widget);
    return shown ? shown->text(QAccessible::Name) : QString();
}

QString described(const QWidget* widget)
{
    return QStringLiteral("%1 %2").arg(QString::fromLatin1(widget->metaObject()->className()), widget->objectName());
}

/// The window as the application builds it: the client tab first, the server tab once
/// the window is shown.
struct MainWindow {
    MainWindow()
    {
        view = new MainView;
        view->setClientTab(client = new ClientTab);
        window.setCentralWidget(view);
        window.resize(1280, 800);
        window.show();
        if (QTest::qWaitForWindowExposed(&window))
            view->setServerTab(server = new ServerTab);
    }
    QMainWindow window;
    MainView* view = nullptr;
    ClientTab* client = nullptr;
    ServerTab* server = nullptr;
};

}

class tst_MainWindowAccessibility : public QObject {
    Q_OBJECT

    QTemporaryDir home;

private slots:
    void initTestCase()
    {
        QVERIFY(home.isValid());
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral("config"))));
        qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath(QStringLiteral("data"))));
        SettingsStore::shared()->resetForTesting();
        AppSupport::setToolPath(QStringLiteral(LUMETRA_TOOL_PATH));
    }

    void tabStopsAreNamedControls_data()
    {
        QTest::addColumn<int>("tab");
        QTest::addColumn<QString>("first"); // the object name of the tab's first field
        QTest::addRow("client tab") << 0 << QStringLiteral("clientToServerIpAddress");
        QTest::addRow("server tab") << 1 << QStringLiteral("serverIpAddress");
    }
    void tabStopsAreNamedControls()
    {
        QFETCH(int, tab);
        QFETCH(QString, first);
        MainWindow main;
        QVERIFY(main.server);
        // The graph is built after the first picture; the form is filled half a second later.
        QTRY_VERIFY(main.client->detailPane->liveGraph());
        QTRY_VERIFY(main.client->defaults != nullptr);
        main.view->tabSet()->setCurrentIndex(tab);
        QWidget* start = (tab == 0 ? main.view->clientTab() : main.view->serverTab())->findChild<QWidget*>(first);
        QVERIFY(start);
        start->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), start);

        QStringList stops;
        QStringList unnamed;
        for (int step = 0; step < 60; ++step) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QWidget* focused = QApplication::focusWidget();
            QVERIFY(focused);
            if (focused == start)
                break;
            stops << described(focused);
            if (accessibleName(focused).isEmpty())
                unnamed << described(focused);
        }
        QCOMPARE(QApplication::focusWidget(), start);
        QVERIFY2(unnamed.isEmpty(),
            qPrintable(QStringLiteral("unnamed: %1\nround: %2").arg(unnamed.join(u", "), stops.join(u", "))));
        // The round passes the tab bar, from where the keys switch tabs.
        QVERIFY2(stops.contains(QStringLiteral("QTabBar qt_tabwidget_tabbar")), qPrintable(stops.join(u", ")));
    }

};

QTEST_MAIN(tst_MainWindowAccessibility)
#include "tst_MainWindowAccessibility.moc"
