/*
 * Checks the main view's tabs and the message line under them. Messages reach the view through
 * showMessage or as showInfoMessage notices from the shared NotificationCenter. A notice may carry
 * a tab key: with it the text belongs to that tab, without it to both, and the one label shows the
 * text of whichever tab is in front. The tests therefore post first, then switch tabs and read the
 * label again.
 */
#include <QLabel>
#include <QPointer>
#include <QTest>
#include <QThread>

#include "MainTabSet.h"
#include "MainView.h"
#include "NotificationCenter.h"
#include "NotificationNames.h"

class tst_MainView : public QObject {
    Q_OBJECT
private slots:
    void tabsAreClientAndServer();
    void notificationSetsAndClearsLine_data();
    void notificationSetsAndClearsLine();
    void noticeFromAnotherThreadArrivesOnMainThread();
    void sohwMessageSetsLineDirectly();
    void observationEndsWithView();
    void realTabsReplacePlaceholders();
    void messageBelongsToItsTab_data();
    void messageBelongsToItsTab();
    void markupIsShownAsText();
};

// Carries no tab key, so the text counts for the whole application and shows whichever tab is in
// front.
static void postInfoMessage(const QString& text)
{
    NotificationCenter::defaultCenter()->postNotificationName(
        QStringLiteral("showInfoMessage"), { { QStringLiteral("message"), text } });
}

void tst_MainView::tabsAreClientAndServer()
{
    MainView view;
    QVERIFY(view.tabSet());
    QCOMPARE(view.tabSet()->count(), 2);
    QCOMPARE(view.tabSet()->tabText(0), QStringLiteral("Client"));
    QCOMPARE(view.tabSet()->tabText(1), QStringLiteral("Server"));
    QVERIFY(view.messageLabel);
    QCOMPARE(view.messageLabel->objectName(), QStringLiteral("messageLabel"));
}

void tst_MainView::notificationSetsAndClearsLine_data()
{
    QTest::addColumn<QString>("text");
    QTest::addRow("network hint") << QStringLiteral(
        "Please make sure client and server are connected with same network.");
    QTest::addRow("non-ASCII text") << QStringLiteral("Port \u00fcberpr\u00fcfen \u2013 \u0663\u0664\u0665");
    QTest::addRow("empty text clears") << QString();
}

void tst_MainView::notificationSetsAndClearsLine()
{
    QFETCH(QString, text);
    MainView view;
    view.show();
    // Puts a text in place first, so that the empty row proves a clearing and not just an
    // untouched label.
    view.showMessage(QStringLiteral("previous notice"));

    postInfoMessage(text);
    // There is no waiting here: a post from the view's own thread has to change the label before
    // it returns.
    QCOMPARE(view.messageLabel->text(), text);
}

void tst_MainView::noticeFromAnotherThreadArrivesOnMainThread()
{
    MainView view;
    QThread* poster = QThread::create([] { postInfoMessage(QStringLiteral("from a worker")); });
    poster->start();
    // While this thread waits its event loop stands still, so the worker must be able to finish
    // without the view handling the notice. The text is then awaited with QTRY_COMPARE, which lets
    // queued events through.
    QVERIFY(poster->wait(5000));
    delete poster;
    QTRY_COMPARE(view.messageLabel->text(), QStringLiteral("from a worker"));
}

void tst_MainView::sohwMessageSetsLineDirectly()
{
    MainView view;
    view.showMessage(QStringLiteral("Server started"));
    QCOMPARE(view.messageLabel->text(), QStringLiteral("Server started"));
    // A later notice replaces it; there is no time-out.
    QTest::qWait(50);
    QCOMPARE(view.messageLabel->text(), QStringLiteral("Server started"));
    postInfoMessage(QStringLiteral("next"));
    QCOMPARE(view.messageLabel->text(), QStringLiteral("next"));
}

void tst_MainView::observationEndsWithView()
{
    auto* first = new MainView;
    MainView second;
    // Goes before the post, so a registration that outlived its view would be called for a deleted
    // object.
    delete first;
    // Posting after the first view is gone must reach only the live one.
    postInfoMessage(QStringLiteral("still here"));
    QCOMPARE(second.messageLabel->text(), QStringLiteral("still here"));
}

void tst_MainView::realTabsReplacePlaceholders()
{
    MainView view;
    QPointer<QWidget> placeholder = view.clientTab();
    QVERIFY(placeholder);
    auto* client = new QLabel(QStringLiteral("client tab"));
    auto* server = new QLabel(QStringLiteral("server tab"));
    view.setClientTab(client);
    view.setServerTab(server);
    // Checked without running events, so the placeholder has to be gone by the time setClientTab
    // returns.
    QVERIFY(placeholder.isNull());
    QCOMPARE(view.clientTab(), client);
    QCOMPARE(view.serverTab(), server);
    // Asks for an ancestor rather than the direct parent, so the page may hold the tab inside
    // another widget.
    QVERIFY(view.tabSet()->widget(0)->isAncestorOf(client));
    QVERIFY(view.tabSet()->widget(1)->isAncestorOf(server));
    QCOMPARE(view.tabSet()->count(), 2);
    // A tab put in again replaces the one before it, and the page holds one tab.
    QPointer<QLabel> first = client;
    auto* again = new QLabel(QStringLiteral("client tab again"));
    view.setClientTab(again);
    QVERIFY(first.isNull());
    // The search goes through all levels below the page. One label found means that the old tab is
    // gone and that the message label lies outside the page.
    QCOMPARE(view.tabSet()->widget(0)->findChildren<QLabel*>().size(), 1);
}

// An empty tab leaves the key out altogether instead of sending an empty name; that is how a
// message for the whole application is posted.
static void postTabMessage(const QString& tab, const QString& text)
{
    QVariantMap userInfo { { QStringLiteral("message"), text } };
    if (!tab.isEmpty())
        userInfo.insert(NotificationNames::tabKey, tab);
    NotificationCenter::defaultCenter()->postNotificationName(QStringLiteral("showInfoMessage"), userInfo);
}

void tst_MainView::messageBelongsToItsTab_data()
{
    // Messages posted in order while the client tab is in front; then the line under each tab.
    QTest::addColumn<QStringList>("posts"); // "<tab>|<text>", tab empty for the application
    QTest::addColumn<QString>("underClient");
    QTest::addColumn<QString>("underServer");
    const QString error = QStringLiteral("Unable to perform test..iperf3: error - unable to connect to server");
    QTest::addRow("a client error stays off the server tab")
        << QStringList { QStringLiteral("client|") + error } << error << QString();
    // An empty text is a message too: it clears the server's line, while the client's error has to
    // survive it.
    QTest::addRow("the server's start clears only its own line")
        << QStringList { QStringLiteral("client|") + error, QStringLiteral("server|") } << error << QString();
    QTest::addRow("a server error shows under the server tab only")
        << QStringList { QStringLiteral("server|Address already in use") } << QString()
        << QStringLiteral("Address already in use");
    QTest::addRow("the application's notice stands under both")
        << QStringList { QStringLiteral("|The test history was damaged") }
        << QStringLiteral("The test history was damaged") << QStringLiteral("The test history was damaged");
    // The notice is kept per tab once it arrives: the client's empty message wipes it there, and
    // the server tab still shows it.
    QTest::addRow("a tab's next message replaces the application's there") << QStringList { QStringLiteral("|notice"),
        QStringLiteral("client|") } << QString() << QStringLiteral("notice");
}

void tst_MainView::messageBelongsToItsTab()
{
    QFETCH(QStringList, posts);
    QFETCH(QString, underClient);
    QFETCH(QString, underServer);
    MainView view;
    view.show();
    view.tabSet()->setCurrentIndex(0);
    // Splits at the first bar: "client|" gives the tab client and an empty text, "|notice" an
    // empty tab and the text notice. Further bars would stay in the text.
    for (const QString& post : posts)
        postTabMessage(post.section(u'|', 0, 0), post.section(u'|', 1));
    QCOMPARE(view.messageLabel->text(), underClient);
    // No post follows the switch, so the server's text must have been stored while its tab was
    // behind.
    view.tabSet()->setCurrentIndex(1);
    QCOMPARE(view.messageLabel->text(), underServer);
    // Going back shows that a visit to the server tab did not overwrite the client's text.
    view.tabSet()->setCurrentIndex(0);
    QCOMPARE(view.messageLabel->text(), underClient);
}

void tst_MainView::markupIsShownAsText()
{
    MainView view;
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    const QString markup = QStringLiteral("<b>iperf3</b>: error - <a href=\"x\">unable</a> &amp; more");
    postTabMessage(QStringLiteral("client"), markup);
    // text() returns the source string even when a label renders it as rich text, so comparing the
    // text alone would not notice markup being interpreted.
    QCOMPARE(view.messageLabel->textFormat(), Qt::PlainText);
    QCOMPARE(view.messageLabel->text(), markup);
    // As plain text the line needs the width of every character of the markup.
    QLabel asText(markup);
    asText.setTextFormat(Qt::PlainText);
    // Rendered markup would be narrower, as the tags vanish and &amp; shrinks to one character.
    // The comparison needs the same font and margins in both labels.
    QCOMPARE(view.messageLabel->sizeHint().width(), asText.sizeHint().width());
}

QTEST_MAIN(tst_MainView)
#include "tst_MainView.moc"
