/*
 * Checks the two tabs of the main view, its message line and the swap of placeholder tabs for real
 * ones. A notice goes through the shared NotificationCenter under the name showInfoMessage and is
 * read back from messageLabel, while sohwMessage writes the same label without the center. Views
 * that live side by side hear the same post, so a view has to stop listening when it is deleted.
 */
#include <QLabel>
#include <QPointer>
#include <QTest>
#include <QThread>

#include "CorvaneMainTabSet.h"
#include "CorvaneMainView.h"
#include "NotificationCenter.h"

class tst_CorvaneMainView : public QObject {
    Q_OBJECT
private slots:
    void tabsAreClientAndServer();
    void notificationSetsAndClearsLine_data();
    void notificationSetsAndClearsLine();
    void noticeFromAnotherThreadArrivesOnMainThread();
    void sohwMessageSetsLineDirectly();
    void observationEndsWithView();
    void realTabsReplacePlaceholders();
};

static void postInfoMessage(const QString& text)
{
    NotificationCenter::defaultCenter()->postNotificationName(
        QStringLiteral("showInfoMessage"), { { QStringLiteral("message"), text } });
}

void tst_CorvaneMainView::tabsAreClientAndServer()
{
    CorvaneMainView view;
    QVERIFY(view.tabSet());
    QCOMPARE(view.tabSet()->count(), 2);
    QCOMPARE(view.tabSet()->tabText(0), QStringLiteral("Client"));
    QCOMPARE(view.tabSet()->tabText(1), QStringLiteral("Server"));
    QVERIFY(view.messageLabel);
    QCOMPARE(view.messageLabel->objectName(), QStringLiteral("messageLabel"));
}

void tst_CorvaneMainView::notificationSetsAndClearsLine_data()
{
    QTest::addColumn<QString>("text");
    QTest::addRow("network hint") << QStringLiteral(
        "Please make sure client and server are connected with same network.");
    QTest::addRow("non-ASCII text") << QStringLiteral("Port \u00fcberpr\u00fcfen \u2013 \u0663\u0664\u0665");
    QTest::addRow("empty text clears") << QString();
}

void tst_CorvaneMainView::notificationSetsAndClearsLine()
{
    QFETCH(QString, text);
    CorvaneMainView view;
    view.show();
    // Gives the empty row something to clear: on a fresh label the comparison could hold even if
    // the notice did not arrive.
    view.sohwMessage(QStringLiteral("previous notice"));

    postInfoMessage(text);
    // Read with no turn of the event loop after the post, so a notice posted on the view's own
    // thread has to be delivered synchronously.
    QCOMPARE(view.messageLabel->text(), text);
}

void tst_CorvaneMainView::noticeFromAnotherThreadArrivesOnMainThread()
{
    CorvaneMainView view;
    QThread* poster = QThread::create([] { postInfoMessage(QStringLiteral("from a worker")); });
    poster->start();
    // wait() blocks this thread and its event loop, so a notice queued for the view can arrive
    // only later, while QTRY_COMPARE processes events. It also has to succeed before the delete,
    // as destroying a running QThread aborts the program.
    QVERIFY(poster->wait(5000));
    delete poster;
    QTRY_COMPARE(view.messageLabel->text(), QStringLiteral("from a worker"));
}

void tst_CorvaneMainView::sohwMessageSetsLineDirectly()
{
    CorvaneMainView view;
    view.sohwMessage(QStringLiteral("Server started"));
    QCOMPARE(view.messageLabel->text(), QStringLiteral("Server started"));
    // A later notice replaces it; there is no time-out.
    QTest::qWait(50);
    QCOMPARE(view.messageLabel->text(), QStringLiteral("Server started"));
    postInfoMessage(QStringLiteral("next"));
    QCOMPARE(view.messageLabel->text(), QStringLiteral("next"));
}

void tst_CorvaneMainView::observationEndsWithView()
{
    auto* first = new CorvaneMainView;
    CorvaneMainView second;
    delete first;
    // Posting after the first view is gone must reach only the live one.
    postInfoMessage(QStringLiteral("still here"));
    QCOMPARE(second.messageLabel->text(), QStringLiteral("still here"));
}

void tst_CorvaneMainView::realTabsReplacePlaceholders()
{
    CorvaneMainView view;
    QPointer<QWidget> placeholder = view.clientTab();
    QVERIFY(placeholder);
    auto* client = new QLabel(QStringLiteral("client tab"));
    auto* server = new QLabel(QStringLiteral("server tab"));
    view.setClientTab(client);
    view.setServerTab(server);
    // No events run in between, so the placeholder has to be deleted inside setClientTab;
    // deleteLater() would leave this pointer set.
    QVERIFY(placeholder.isNull());
    QCOMPARE(view.clientTab(), client);
    QCOMPARE(view.serverTab(), server);
    // The pages stay and take the tabs as direct children, which is why the count below is still
    // 2.
    QCOMPARE(client->parentWidget(), view.tabSet()->widget(0));
    QCOMPARE(server->parentWidget(), view.tabSet()->widget(1));
    QCOMPARE(view.tabSet()->count(), 2);
}

QTEST_MAIN(tst_CorvaneMainView)
#include "tst_CorvaneMainView.moc"
