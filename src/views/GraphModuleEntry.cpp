// The graph module's entry: the factories of its graphs.
#include "CompareGraphView.h"
#include "GraphModule.h"
#include "LiveGraphChart.h"

// C linkage keeps the name unmangled, so it can be looked up as "lumetraGraphModule". The table is
// static because callers keep the pointer; lambdas without captures convert to its plain function
// pointers.
extern "C" __attribute__((visibility("default"))) const GraphModule::Factories* lumetraGraphModule()
{
    static const GraphModule::Factories factories {
        [](QWidget* area, const LiveGraph::Axes& axes) -> LiveGraph* { return new LiveGraphChart(area, axes); },
        [](QWidget* parent, const std::vector<CompareGraphRun>& runs, qint64 graphMaxSpeed) -> QWidget* {
            auto* view = new CompareGraphView(parent);
            view->setRuns(runs, graphMaxSpeed);
            return view;
        },
    };
    return &factories;
}
