// The graphs as the application gets them: this test does not link them in, so the
// pane and the comparison go through the module lumetra-graphs.so built beside it.
#include <QAbstractScrollArea>
#include <QTest>

#include "CompareGraphRun.h"
#include "DetailPane.h"
#include "GraphModule.h"
#include "ViewsFixtures.h"

using namespace ViewsFixtures;

class tst_GraphModule : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(useOwnSettingsHome()); }

    void paneDrawsThroughTheModule()
    {
        // loadGraph() is not called here, so the shown pane builds the graph by itself while
        // events run, some time after show(). That is why the graph and its size are polled for
        // with the QTRY macros.
        DetailPane view;
        view.resize(900, 640);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QTRY_VERIFY(view.liveGraph());
        QCOMPARE(view.liveGraph()->widget()->parentWidget(), view.graphArea());
        QTRY_COMPARE(view.liveGraph()->widget()->size(), view.graphArea()->size());

        auto helper = test(3);
        view.setCurrentTest(helper);
        view.resetGraph();
        for (int second = 0; second < 3; ++second) {
            add(helper, interval(second, second + 1, 40e6f));
            view.updateView();
        }
        // The summary covers all three seconds but adds no point: the four points below are the
        // origin and the ends of the three intervals.
        auto summary = interval(0, 3, 40e6f);
        summary->summary = true;
        add(helper, summary);
        view.updateView();
        QCOMPARE(view.plottedPoints(), QList<QPointF>({ { 0, 0 }, { 1, 40 }, { 2, 40 }, { 3, 40 } }));
        QCOMPARE(
            view.liveGraph()->widget()->accessibleDescription(), QStringLiteral("4 results, the highest 40.00 Mbps"));
    }

    void comparisonComesFromTheModule()
    {
        QString problem;
        // A null result fails the test with the text left in problem, before anything is called
        // through the pointer.
        const GraphModule::Factories* graphs = GraphModule::factories(&problem);
        QVERIFY2(graphs, qPrintable(problem));
        std::vector<CompareGraphRun> runs(2);
        for (std::size_t index = 0; index < runs.size(); ++index) {
            runs[index].label = QStringLiteral("Run %1").arg(index);
            runs[index].duration = 2;
            runs[index].intervals = { *interval(0, 1, 10e6f), *interval(1, 2, 20e6f) };
        }
        // The unique_ptr owns the window and deletes it at the end of the test.
        std::unique_ptr<QWidget> window(graphs->compareGraph(nullptr, runs, 0));
        QVERIFY(window);
        QCOMPARE(window->windowTitle(), QStringLiteral("Compare Tests"));
        // Found by object name and as a plain scroll area, so this test needs no chart type of its
        // own; findChild() also looks below the direct children.
        auto* graph = window->findChild<QAbstractScrollArea*>(QStringLiteral("compareGraphHost"));
        QVERIFY(graph);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QVERIFY(!graph->viewport()->grab().isNull());
    }
};

QTEST_MAIN(tst_GraphModule)
#include "tst_GraphModule.moc"
