// What the detail pane draws again at each interval: the table's cells and its horizontal
// scroll bar come from copies where they look as before, and the whole interval (the new
// row, the graph's new stretch) is one picture of the window. What the window shows stays
// what drawing everything anew shows.

#include <QChartView>
#include <QHeaderView>
#include <QImage>
#include <QItemSelectionModel>
#include <QProxyStyle>
#include <QScreen>
#include <QScrollBar>
#include <QStyleOption>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTest>

#include "DetailPane.h"
#include "ResultsModel.h"
#include "ViewsFixtures.h"
#include "WindowPictures.h"

using namespace ViewsFixtures;

namespace {

/// Counts what the style draws for the results table: its cells and its horizontal bar.
class CountingStyle : public QProxyStyle {
public:
    CountingStyle()
        : QProxyStyle(QStringLiteral("Fusion"))
    {
    }
    void drawControl(
        ControlElement element, const QStyleOption* option, QPainter* painter, const QWidget* widget) const override
    {
        if (element == CE_ItemViewItem)
            ++cells;
        QProxyStyle::drawControl(element, option, painter, widget);
    }
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
        const QWidget* widget) const override
    {
        if (control == CC_ScrollBar && widget == horizontalBar)
            ++horizontalBars;
        QProxyStyle::drawComplexControl(control, option, painter, widget);
    }
    mutable int cells = 0;
    mutable int horizontalBars = 0;
    const QWidget* horizontalBar = nullptr;
};

struct ShownPane {
    DetailPane view;
    TestControllerPtr helper = test(600, 1, 100);
    int seconds = 0;

    bool show(const QSize& size)
    {
        view.resize(size);
        view.loadGraph();
        view.show();
        if (!QTest::qWaitForWindowExposed(&view))
            return false;
        view.setCurrentTest(helper);
        view.resetGraph();
        view.updateView();
        QCoreApplication::processEvents();
        return true;
    }
    /// One more interval, shown as the client tab shows it.
    void addInterval()
    {
        ResultRecordPtr record
            = interval(seconds, seconds + 1, float(40 + (seconds * 7) % 50) * 1e6f, 11.9f * 1048576.0f);
        // A Wi-Fi interval: the link's columns show, wider together than the pane.
        record->interfaceName = QStringLiteral("WiFi");
        record->ssidField = QStringLiteral("Office network on the second floor");
        record->bssidField = QStringLiteral("aa:bb:cc:dd:ee:ff");
        add(helper, record);
        ++seconds;
        view.updateView();
        QCoreApplication::processEvents();
    }
    QImage onScreen(const QWidget* widget) const
    {
        const QRect area(widget->mapTo(&view, QPoint(0, 0)), widget->size());
        return view.screen()->grabWindow(view.winId(), area.x(), area.y(), area.width(), area.height()).toImage();
    }
};

}

class tst_PaneDrawing : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(ViewsFixtures::useOwnSettingsHome()); }
    void init() { clearSettings(); }

    // Every row moves down and changes colour as a new one arrives; only the cells that
    // have not been drawn so before are: the new row, and the row below it in the colour
    // it shows for the first time.
    void newRowDrawsOnlyItsNewCells()
    {
        ShownPane pane;
        CountingStyle style;
        pane.view.perfResultView()->setStyle(&style);
        QVERIFY(pane.show(QSize(900, 700)));
        for (int row = 0; row < 8; ++row)
            pane.addInterval();
        QTableView* table = pane.view.perfResultView();
        int shownColumns = 0;
        for (int column = 0; column < ResultsModel::NUM_COLUMNS; ++column)
            shownColumns += table->isColumnHidden(column) ? 0 : 1;
        const int shownRows = table->rowAt(table->viewport()->height() - 1) < 0
            ? table->model()->rowCount()
            : table->rowAt(table->viewport()->height() - 1) + 1;
        QVERIFY(shownRows >= 6);

        style.cells = 0;
        pane.addInterval();
        QVERIFY2(style.cells > 0 && style.cells <= 2 * shownColumns,
            qPrintable(QStringLiteral("%1 cells drawn, %2 columns and %3 rows shown")
                           .arg(style.cells)
                           .arg(shownColumns)
                           .arg(shownRows)));
        pane.view.perfResultView()->setStyle(nullptr);
    }

    // The table as the window shows it, cells copied, is the table drawn anew cell by cell
    // by Qt's own delegate: rows in both colours, a selected row, a bold row after a roam.
    void copiedCellsLookAsDrawnAnew()
    {
        ShownPane pane;
        QVERIFY(pane.show(QSize(900, 700)));
        for (int row = 0; row < 9; ++row) {
            const ResultRecordPtr result = wifi(interval(row, row + 1, float(30 + row) * 1e6f));
            result->bssidField = row < 5 ? QStringLiteral("aa:bb:cc:dd:ee:01") : QStringLiteral("aa:bb:cc:dd:ee:02");
            add(pane.helper, result);
            pane.view.updateView();
            QCoreApplication::processEvents();
        }
        pane.seconds = 9;
        QTableView* table = pane.view.perfResultView();
        table->selectionModel()->select(
            table->model()->index(2, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        pane.addInterval();
        pane.addInterval();
        const QImage copied = pane.onScreen(table->viewport());

        QAbstractItemDelegate* caching = table->itemDelegate();
        QStyledItemDelegate plain;
        table->setItemDelegate(&plain);
        table->viewport()->repaint();
        const QImage drawn = pane.onScreen(table->viewport());
        table->setItemDelegate(caching);
        QVERIFY(!copied.isNull());
        QCOMPARE(copied.size(), drawn.size());
        QVERIFY(copied == drawn);
    }

    // With both bars shown, every new row lays the table's bars out again; the horizontal
    // one, unchanged, is copied, and looks as Qt's own bar of that state does.
    void unchangedHorizontalBarIsCopied()
    {
        ShownPane pane;
        CountingStyle style;
        QTableView* table = pane.view.perfResultView();
        style.horizontalBar = table->horizontalScrollBar();
        table->setStyle(&style);
        table->horizontalScrollBar()->setStyle(&style);
        QVERIFY(pane.show(QSize(500, 620)));
        while (!table->verticalScrollBar()->isVisible() && pane.seconds < 60)
            pane.addInterval();
        QVERIFY(table->horizontalScrollBar()->isVisible());
        pane.addInterval();
        pane.addInterval();

        style.horizontalBars = 0;
        const int vertical = table->verticalScrollBar()->maximum();
        pane.addInterval();
        QVERIFY(table->verticalScrollBar()->maximum() > vertical); // the bars were laid out again
        QCOMPARE(style.horizontalBars, 0);

        QScrollBar* bar = table->horizontalScrollBar();
        QScrollBar plain(Qt::Horizontal, &pane.view);
        plain.setStyle(&style);
        plain.setRange(bar->minimum(), bar->maximum());
        plain.setPageStep(bar->pageStep());
        plain.setSingleStep(bar->singleStep());
        plain.setValue(bar->value());
        plain.resize(bar->size());
        const QImage copied = pane.onScreen(bar).convertToFormat(QImage::Format_RGB32);
        const QImage drawn = plain.grab().toImage().convertToFormat(QImage::Format_RGB32);
        QCOMPARE(copied.size(), drawn.size());
        QVERIFY(copied == drawn);
        table->horizontalScrollBar()->setStyle(nullptr);
        table->setStyle(nullptr);
    }

    // An interval's new row, the graph's new stretch of line and the table's bars are
    // drawn in one picture of the window, not the row in a second one after the graph.
    void intervalIsOnePicture()
    {
        ShownPane pane;
        QVERIFY(pane.show(QSize(900, 700)));
        for (int row = 0; row < 3; ++row)
            pane.addInterval();
        WindowPictures pictures(&pane.view);
        QWidget* rows = pane.view.perfResultView()->viewport();
        QWidget* graph = pane.view.graphHost()->viewport();
        pictures.watch(rows);
        pictures.watch(graph);
        pane.addInterval();
        QTest::qWait(50);
        const QList<int> rowPictures = pictures.paintsOf(rows);
        const QList<int> graphPictures = pictures.paintsOf(graph);
        QCOMPARE(rowPictures.size(), 1);
        QCOMPARE(graphPictures.size(), 1);
        QVERIFY(rowPictures.front() != 0);
        QCOMPARE(rowPictures.front(), graphPictures.front());
    }
};

QTEST_MAIN(tst_PaneDrawing)
#include "tst_PaneDrawing.moc"
