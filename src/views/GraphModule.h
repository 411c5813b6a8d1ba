#pragma once

#include <QString>

#include "CompareGraphRun.h"
#include "LiveGraph.h"

class QWidget;

/// The graphs (the live graph, the comparison window) live in a module of their own,
/// lumetra-graphs.so, with the chart library they draw through: the application starts
/// and shows its window without loading it, and loads it once the window has been
/// drawn. Tests and benchmarks link the graphs in instead; then nothing is loaded.
namespace GraphModule {

struct Factories {
    /// A live graph filling area (its layout takes the graph's widget) with these axes.
    LiveGraph* (*liveGraph)(QWidget* area, const LiveGraph::Axes& axes);
    /// A comparison window drawing the runs (CompareGraphView), not yet shown; its
    /// chart view is its child named "compareGraphHost". graphMaxSpeed: the setting of
    /// that name (0: none).
    QWidget* (*compareGraph)(QWidget* parent, const std::vector<CompareGraphRun>& runs, qint64 graphMaxSpeed);
};

/// The graphs' factories, the module loaded on the first call; null, with the reason in
/// problem, when it cannot be loaded (the answer stays for the process's life).
const Factories* factories(QString* problem);

}
