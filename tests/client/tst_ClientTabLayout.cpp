// The client tab's form at small sizes: the server address field shows a whole IPv4
// address, however narrow the window; in the main window of a laptop screen the test list
// and the results table keep five rows each, the form giving up its room (two pairs a
// row) and the tab not scrolling. The test list's rows in a 1280x800 window: the line
// under the label (date, address, protocol, mean rate) and the outcome read whole with a
// scroll bar beside them, the date in the user's locale.

#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QLocale>
#include <QMainWindow>
#include <QPaintEngine>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTextItem>

#include "ClientTab.h"
#include "ClientTabFixture.h"
#include "DetailPane.h"
#include "MainView.h"
#include "TestEntry.h"
#include "TestList.h"
#include "TestListModel.h"

namespace {

// A paint device that keeps the texts drawn on it, each with where it lies, and draws
// nothing else: what a widget rendered onto it shows as text, as it was laid out.
class TextRecorder : public QPaintDevice {
public:
    struct Text {
        QString text;
        QRectF extent;
    };

    explicit TextRecorder(const QWidget& like)
        : like(like)
    {
    }
    ~TextRecorder() override = default;
    TextRecorder(const TextRecorder&) = delete;
    TextRecorder& operator=(const TextRecorder&) = delete;

    QList<Text> texts;

    QPaintEngine* paintEngine() const override { return &engine; }

protected:
    // As the widget it stands in for, so that fonts are laid out at the same sizes.
    int metric(PaintDeviceMetric metric) const override
    {
        switch (metric) {
        case PdmWidth:
            return like.width();
        case PdmHeight:
            return like.height();
        case PdmWidthMM:
            return like.widthMM();
        case PdmHeightMM:
            return like.heightMM();
        case PdmNumColors:
            return like.colorCount();
        case PdmDepth:
            return like.depth();
        case PdmDpiX:
            return like.logicalDpiX();
        case PdmDpiY:
            return like.logicalDpiY();
        case PdmPhysicalDpiX:
            return like.physicalDpiX();
        case PdmPhysicalDpiY:
            return like.physicalDpiY();
        case PdmDevicePixelRatio:
            return int(like.devicePixelRatio());
        case PdmDevicePixelRatioScaled:
            return int(like.devicePixelRatioF() * devicePixelRatioFScale());
        }
        return 0;
    }

private:
    class Engine : public QPaintEngine {
    public:
        explicit Engine(QList<Text>& texts)
            : QPaintEngine(AllFeatures)
            , texts(texts)
        {
        }
        bool begin(QPaintDevice*) override { return true; }
        bool end() override { return true; }
        void updateState(const QPaintEngineState& state) override
        {
            if (state.state() & DirtyTransform)
                transform = state.transform();
        }
        void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override { }
        void drawPolygon(const QPointF*, int, PolygonDrawMode) override { }
        void drawPath(const QPainterPath&) override { }
        void drawTextItem(const QPointF& baseline, const QTextItem& item) override
        {
            const QRectF local(
                baseline.x(), baseline.y() - item.ascent(), item.width(), item.ascent() + item.descent());
            texts.append({ item.text(), transform.mapRect(local) });
        }
        Type type() const override { return User; }

    private:
        QList<Text>& texts;
        QTransform transform;
    };

    const QWidget& like;
    mutable Engine engine { texts };
};

// A one-line field scrolls its text when the cursor moves to an end it cannot show: the
// text fits when moving the cursor from the start to the end leaves the field as it was.
bool fieldShowsWhole(QLineEdit* field)
{
    field->setCursorPosition(0);
    const QImage start = field->grab().toImage();
    field->setCursorPosition(int(field->text().size()));
    const QImage end = field->grab().toImage();
    field->setCursorPosition(0);
    return !start.isNull() && start == end;
}

}

class tst_ClientTabLayout : public QObject {
    Q_OBJECT

    QTemporaryDir home;

private slots:
    void initTestCase()
    {
        QVERIFY(home.isValid());
        ClientTabFixture::isolateSettings(home);
    }

    void serverAddressShowsWhole_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addRow("smallest") << QSize();
        QTest::addRow("in a main window of 1280 by 800") << QSize(1260, 740);
    }

    void serverAddressShowsWhole()
    {
        QFETCH(QSize, size);
        ClientTab tab;
        tab.resize(size.isValid() ? size : tab.minimumSizeHint());
        tab.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tab));
        QLineEdit* field = tab.clientToServerIpAddress;
        // Unfocused, so that no blinking cursor is drawn.
        field->clearFocus();
        for (const QString& address : { QStringLiteral("255.255.255.255"), QStringLiteral("188.188.188.188") }) {
            field->setText(address);
            QVERIFY2(fieldShowsWhole(field),
                qPrintable(address + QLatin1String(" in a field of ") + QString::number(field->width())
                    + QLatin1String(" pixels")));
        }
    }

    void tablesKeepFiveRows_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("twoPairs"); // the form shows two pairs a row
        QTest::addRow("1024x600") << QSize(1024, 600) << true;
        QTest::addRow("1280x800") << QSize(1280, 800) << false;
    }
    void tablesKeepFiveRows()
    {
        QFETCH(QSize, size);
        QFETCH(bool, twoPairs);
        QMainWindow window;
        auto* view = new MainView;
        auto* tab = new ClientTab;
        view->setClientTab(tab);
        window.setCentralWidget(view);
        window.resize(size);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QTRY_VERIFY(tab->defaults != nullptr);
        QTRY_VERIFY(tab->detailPane->liveGraph());
        // Tests enough to scroll the list, the newest shown with more results than the
        // table shows, over Wi-Fi: its columns are wider than the pane at 1024.
        TestControllerPtr shown;
        for (int n = 0; n < 8; ++n) {
            shown = std::make_shared<TestController>();
            shown->parameters.address = QStringLiteral("10.0.0.1");
            shown->testLabel = QStringLiteral("TCP Test");
            tab->testListModel()->insertStartedTest(shown);
        }
        for (int second = 0; second < 10; ++second) {
            auto result = std::make_shared<ResultRecord>();
            result->startTime = QString::number(second) + QStringLiteral(".00");
            result->endTime = QString::number(second + 1) + QStringLiteral(".00");
            result->sentBandwidth = 94.2e6f;
            result->interfaceName = QStringLiteral("WiFi");
            result->ssidField = QStringLiteral("Office");
            result->rssiField = -50;
            result->noiseField = -90;
            result->txRateField = 866;
            shown->recordParsed(result);
        }
        tab->testListModel()->reloadData();
        tab->detailPane->setCurrentTest(shown);
        tab->detailPane->updateView();
        QCoreApplication::processEvents();

        QCOMPARE(tab->formHasTwoPairsARow(), twoPairs);
        auto* area = qobject_cast<QScrollArea*>(tab->parentWidget()->parentWidget());
        QVERIFY(area);
        QTableView* results = tab->detailPane->perfResultView();
        // The views place their scroll bars a turn of the event loop after their rows.
        QTRY_COMPARE(results->horizontalScrollBar()->isVisible(), twoPairs);
        QTRY_VERIFY(tab->testListView->verticalScrollBar()->isVisible());
        QVERIFY(!area->verticalScrollBar()->isVisible() && !area->horizontalScrollBar()->isVisible());
        for (QTableView* table : { tab->testListView, results }) {
            QVERIFY2(5 * table->rowHeight(0) <= table->viewport()->height(),
                qPrintable(table->objectName()
                    + QStringLiteral(": rows of %1 in %2 pixels")
                          .arg(table->rowHeight(0))
                          .arg(table->viewport()->height())));
        }

        // The form's fields stay whole: a number of six digits, an address of four
        // three-digit parts.
        for (QLineEdit* field : { tab->clientToServerPort, tab->testDuration, tab->parallelStreams,
                 tab->bufferLengthField, tab->sendBandwidth, tab->graphMaxSpeed }) {
            field->setText(QStringLiteral("100000"));
            QVERIFY2(fieldShowsWhole(field), qPrintable(field->objectName()));
        }
        tab->clientToServerIpAddress->setText(QStringLiteral("188.188.188.188"));
        QVERIFY(fieldShowsWhole(tab->clientToServerIpAddress));

        // Tab walks the form as it reads: the choices and the speech check box under them,
        // then the rates; with two pairs a row the rates first, the speech check box beside
        // the run button.
        const QStringList fields { QStringLiteral("searchTargetServer"), QStringLiteral("clientToServerPort"),
            QStringLiteral("testDuration"), QStringLiteral("statsInterval"), QStringLiteral("testType"),
            QStringLiteral("parallelStreams"), QStringLiteral("lengthOFBuffers") };
        // In a group of choices the chosen one takes the focus.
        const QStringList choices { QStringLiteral("transferDirectionClientToServer"),
            QStringLiteral("dataBandwidthFormatMbpsCell"), QStringLiteral("audioAlert") };
        const QStringList rates { QStringLiteral("sendBandwidth"), QStringLiteral("graphMaxSpeed") };
        const QStringList expected
            = fields + (twoPairs ? rates + choices : choices + rates) + QStringList { QStringLiteral("runClient") };
        QStringList order;
        tab->clientToServerIpAddress->setFocus();
        for (qsizetype step = 0; step < expected.size(); ++step) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            order << QApplication::focusWidget()->objectName();
        }
        QCOMPARE(order, expected);
    }

    void testListRowsReadWhole_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("date"); // how the row writes its test's start
        QTest::addColumn<bool>("bothWays"); // on 128 streams, a rate each way: the row tells their sum
        QTest::addColumn<QString>("load"); // how the row writes the protocol, direction and rate
        const QString oneWay = QStringLiteral("UDP \u2193 \u00B7 945.67 Mbps");
        QTest::addRow("en_US: month first, 12-hour clock") << "en_US"
                                                           << "12/18 10:01 PM" << false << oneWay;
        QTest::addRow("de_DE: day first") << "de_DE"
                                          << "18.12 22:01" << false << oneWay;
        QTest::addRow("both ways on 128 streams")
            << "en_US"
            << "12/18 10:01 PM" << true << QStringLiteral("UDP \u00D7128 \u21C5 \u00B7 1891.34 Mbps");
    }
    void testListRowsReadWhole()
    {
        QFETCH(QString, locale);
        QFETCH(QString, date);
        QFETCH(bool, bothWays);
        QFETCH(QString, load);
        const QLocale saved;
        QLocale::setDefault(QLocale(locale));
        const auto restore = qScopeGuard([&saved] { QLocale::setDefault(saved); });

        QMainWindow window;
        auto* view = new MainView;
        auto* tab = new ClientTab;
        view->setClientTab(tab);
        window.setCentralWidget(view);
        window.resize(1280, 800);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_VERIFY(tab->defaults != nullptr);
        // More tests than the list shows, each with the widest of the usual lines: the
        // longest address and outcome, a rate of three digits.
        for (int n = 0; n < 12; ++n) {
            auto test = std::make_shared<TestController>();
            test->testLabel = QStringLiteral("UDP Test");
            test->parameters.address = QStringLiteral("192.168.100.200");
            test->parameters.testType = 1;
            test->parameters.reverse = bothWays ? 0 : 1;
            test->parameters.bothWays = bothWays;
            test->parameters.streams = bothWays ? mostStreams : 1;
            tab->testListModel()->insertStartedTest(test);
            TestEntry& entry = tab->testList().entryOf(*test);
            entry.outcome = HistoryOutcome::interrupted;
            entry.meanRate = 945670000.0;
            if (bothWays)
                entry.serverToClientRate = 945670000.0;
            entry.startTime = QDateTime(QDate(2026, 12, 18), QTime(22, 1, 2));
        }
        tab->testListModel()->reloadData();
        QTableView* list = tab->testListView;
        QCoreApplication::processEvents();
        QTRY_VERIFY(list->verticalScrollBar()->isVisible());

        const QModelIndex first = tab->testListModel()->index(0, TestListModel::testLabel);
        const QString detail = first.data(TestListModel::DetailRole).toString();
        QCOMPARE(detail, date + QStringLiteral(" \u00B7 192.168.100.200 \u00B7 ") + load);
        const QString outcome = QStringLiteral("interrupted");

        TextRecorder drawn(*list->viewport());
        list->viewport()->render(&drawn);
        const QRect viewport = list->viewport()->rect();
        int rowsChecked = 0;
        for (int row = 0; row < tab->testListModel()->rowCount(); ++row) {
            const QRect rowRect = list->visualRect(tab->testListModel()->index(row, TestListModel::testStatus))
                                      .united(list->visualRect(tab->testListModel()->index(row, 0)));
            if (!viewport.contains(rowRect))
                continue;
            ++rowsChecked;
            // Each cell draws the row's second line for its part of it: the texts of the
            // row's lower half, in order, hold the whole line once per cell and never an
            // ellipsis, and lie inside the list.
            QString lowerTexts;
            QString upperTexts;
            for (const TextRecorder::Text& text : drawn.texts) {
                if (!rowRect.contains(text.extent.center().toPoint()))
                    continue;
                QVERIFY2(text.extent.left() >= viewport.left() - 0.5 && text.extent.right() <= viewport.right() + 1.5,
                    qPrintable(text.text));
                (text.extent.center().y() > rowRect.center().y() + 4 ? lowerTexts : upperTexts) += text.text;
            }
            QVERIFY2(!upperTexts.contains(u'\u2026') && upperTexts.contains(outcome), qPrintable(upperTexts));
            QVERIFY2(!lowerTexts.contains(u'\u2026') && lowerTexts.contains(detail), qPrintable(lowerTexts));
        }
        QVERIFY2(rowsChecked >= 4, qPrintable(QString::number(rowsChecked)));
    }
};

QTEST_MAIN(tst_ClientTabLayout)
#include "tst_ClientTabLayout.moc"
