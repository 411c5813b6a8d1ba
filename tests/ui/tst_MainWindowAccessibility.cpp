// The main window to the keyboard and to a screen reader: Tab goes round each tab's
// controls and only those, each with a name; a combo box is named by its label, and
// tells its chosen item as its value.

#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QTemporaryDir>
#include <QTest>

#include "AccessibleComboBox.h"
#include "AppSupport.h"
#include "ClientTab.h"
#include "DetailPane.h"
#include "MainTabSet.h"
#include "MainView.h"
#include "ServerTab.h"
#include "SettingsStore.h"

namespace {

// A widget without an accessible interface yields an empty name, so the callers count it as
// unnamed instead of crashing on a null pointer.
QString accessibleName(QWidget* widget)
{
    QAccessibleInterface* shown = QAccessible::queryAccessibleInterface(widget);
    return shown ? shown->text(QAccessible::Name) : QString();
}

// Class name, blank, object name: the search for "QTabBar qt_tabwidget_tabbar" among the stops
// relies on exactly this form.
QString described(const QWidget* widget)
{
    return QStringLiteral("%1 %2").arg(QString::fromLatin1(widget->metaObject()->className()), widget->objectName());
}

/// The window as the application builds it: the client tab first, the server tab once
/// the window is shown.
struct MainWindow {
    // If the window is not exposed in time, server stays null, so a test has to check it before
    // use.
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
    // The one member held by value. The view is handed to it by setCentralWidget and is deleted
    // with it, so the pointers below must not be deleted or outlive this struct.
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
        // Both variables are set before the settings store is reset, so that paths derived from
        // them lead into the temporary directory and not to the user's own files.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral("config"))));
        qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath(QStringLiteral("data"))));
        SettingsStore::shared()->resetForTesting();
        // LUMETRA_TOOL_PATH has to be defined by the build as a string literal, or this does not
        // compile.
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
        // Stops here when the window was not exposed, before the null server tab is used.
        QVERIFY(main.server);
        // The graph is built after the first picture; the form is filled half a second later.
        QTRY_VERIFY(main.client->detailPane->liveGraph());
        // Together with the graph above, this lets the late work finish before the round starts,
        // so that it cannot change the tab order halfway.
        QTRY_VERIFY(main.client->defaults != nullptr);
        main.view->tabSet()->setCurrentIndex(tab);
        // The search stays within the chosen tab, so a field of the same name in the other one
        // cannot be picked.
        QWidget* start = (tab == 0 ? main.view->clientTab() : main.view->serverTab())->findChild<QWidget*>(first);
        QVERIFY(start);
        start->setFocus();
        // Focus counts for the application once the window is active, which the window system may
        // grant a little later.
        QTRY_COMPARE(QApplication::focusWidget(), start);

        QStringList stops;
        QStringList unnamed;
        // The limit keeps a round that does not lead back to the start from looping forever; the
        // comparison after the loop then fails.
        for (int step = 0; step < 60; ++step) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QWidget* focused = QApplication::focusWidget();
            QVERIFY(focused);
            if (focused == start)
                break;
            stops << described(focused);
            // Collected rather than failed at once, so that one run reports all unnamed controls
            // along with the whole round.
            if (accessibleName(focused).isEmpty())
                unnamed << described(focused);
        }
        // Tells a closed round from one that used up its 60 steps.
        QCOMPARE(QApplication::focusWidget(), start);
        QVERIFY2(unnamed.isEmpty(),
            qPrintable(QStringLiteral("unnamed: %1\nround: %2").arg(unnamed.join(u", "), stops.join(u", "))));
        // The round passes the tab bar, from where the keys switch tabs.
        QVERIFY2(stops.contains(QStringLiteral("QTabBar qt_tabwidget_tabbar")), qPrintable(stops.join(u", ")));
    }

    void clientTabComboBoxesAreNamedByTheirLabels()
    {
        ClientTab tab;
        tab.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tab));
        QTRY_VERIFY(tab.defaults != nullptr); // the form is filled from the settings
        const std::pair<QComboBox*, QString> named[] = {
            { tab.statsInterval, QStringLiteral("Stats Interval (sec)") },
            { tab.testType, QStringLiteral("Test Type") },
        };
        for (const auto& [box, name] : named) {
            QAccessibleInterface* shown = QAccessible::queryAccessibleInterface(box);
            QVERIFY(shown);
            // Queried through the general interface, as a screen reader would do it, and not
            // through the combo box's own class.
            QCOMPARE(shown->role(), QAccessible::ComboBox);
            QCOMPARE(shown->text(QAccessible::Name), name);
            QCOMPARE(shown->text(QAccessible::Value), box->currentText());
            QVERIFY(!box->currentText().isEmpty());
            QCOMPARE(shown->textInterface()->text(0, -1), box->currentText());
            // Its list is its child, opened by its press.
            QCOMPARE(shown->childCount(), 1);
            QCOMPARE(shown->child(0)->object(), box->view());
            // Parent and child have to agree in both directions. Comparing pointers works because
            // QAccessible keeps one interface per object.
            QCOMPARE(shown->child(0)->parent(), shown);
            // The same press action opens a closed list and closes an open one. The second press
            // also keeps this popup from staying open while the next box is tested.
            shown->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
            QTRY_VERIFY(box->view()->isVisible());
            QVERIFY(shown->state().expanded);
            shown->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
            QTRY_VERIFY(!box->view()->isVisible());
        }
        // After a change of item the name has to stay and the value has to follow, which proves
        // that the name does not come from the shown item.
        tab.testType->setCurrentIndex(1);
        QCOMPARE(
            QAccessible::queryAccessibleInterface(tab.testType)->text(QAccessible::Name), QStringLiteral("Test Type"));
        QCOMPARE(QAccessible::queryAccessibleInterface(tab.testType)->text(QAccessible::Value), QStringLiteral("UDP"));
    }

    void comboBoxName_data()
    {
        QTest::addColumn<QString>("labelText"); // empty: no label
        QTest::addColumn<QString>("accessibleName");
        QTest::addColumn<QString>("name");
        QTest::addRow("the label without its colon")
            << QStringLiteral("Protocol:") << QString() << QStringLiteral("Protocol");
        // The ampersand goes, and so does the blank left before the removed colon.
        QTest::addRow("without the mnemonic's ampersand")
            << QStringLiteral("&Protocol :") << QString() << QStringLiteral("Protocol");
        // Two ampersands stand for a literal one in a label, so one has to remain in the name.
        QTest::addRow("a doubled ampersand is shown")
            << QStringLiteral("Send && Receive:") << QString() << QStringLiteral("Send & Receive");
        // The colon is dropped at the end of the text only.
        QTest::addRow("a colon inside stays")
            << QStringLiteral("Ratio 1:2") << QString() << QStringLiteral("Ratio 1:2");
        // A name set in code is taken word for word, so here the final colon stays.
        QTest::addRow("an accessible name as set, over the label")
            << QStringLiteral("Protocol:") << QStringLiteral("Transport:") << QStringLiteral("Transport:");
        // With neither label nor set name the current item stands in, so name and value are both
        // UDP.
        QTest::addRow("no label: what it shows") << QString() << QString() << QStringLiteral("UDP");
    }
    void comboBoxName()
    {
        QFETCH(QString, labelText);
        QFETCH(QString, accessibleName);
        QFETCH(QString, name);
        // Comes before the first query, as QAccessible keeps the interface it once made for an
        // object. It runs again for every row, so repeated installing has to be harmless.
        AccessibleComboBox::install();
        QWidget form;
        auto* layout = new QGridLayout(&form);
        auto* box = new QComboBox;
        box->addItems({ QStringLiteral("TCP"), QStringLiteral("UDP") });
        box->setCurrentIndex(1);
        if (!labelText.isEmpty()) {
            auto* label = new QLabel(labelText);
            label->setBuddy(box);
            layout->addWidget(label, 0, 0);
        }
        // Another label of the form names another field.
        auto* other = new QLabel(QStringLiteral("Port:"));
        // The line edit has no parent until the layout takes it two lines below; the label's
        // buddy() is the only handle to it until then.
        other->setBuddy(new QLineEdit);
        layout->addWidget(other, 1, 0);
        layout->addWidget(other->buddy(), 1, 1);
        layout->addWidget(box, 0, 1);
        // An empty string counts as no name set, which leaves the choice to the label or the shown
        // item.
        box->setAccessibleName(accessibleName);
        QCOMPARE(QAccessible::queryAccessibleInterface(box)->text(QAccessible::Name), name);
        // The value is the current item in all rows, wherever the name came from.
        QCOMPARE(QAccessible::queryAccessibleInterface(box)->text(QAccessible::Value), QStringLiteral("UDP"));
    }
};

QTEST_MAIN(tst_MainWindowAccessibility)
#include "tst_MainWindowAccessibility.moc"
