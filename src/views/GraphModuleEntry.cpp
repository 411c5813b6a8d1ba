// The graph module's entry: the factories of its graphs.
#include "CompareGraphView.h"
#include "GraphModule.h"
#include "LiveGraphChart.h"

extern "C" __attribute__((visibility("default"))) const GraphModule::Factories* lumetraGraphModule()
{
    static const GraphModule::Factories factories {
        [](QWidget* area, const LiveGraph::Axes& axes) -> LiveGraph* { return new LiveGraphChart(area, axes); },
        [](QWidget* parent) { return new CompareGraphView(parent); },
    };
    return &factories;
}
