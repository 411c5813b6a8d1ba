#include "GraphModule.h"

#include "AppModule.h"

// The module's entry (GraphModuleEntry.cpp), declared here alone, weak: it is defined
// where the graphs are linked in (tests, benchmarks); the application has none and
// loads the module.
extern "C" __attribute__((weak)) const GraphModule::Factories* lumetraGraphModule();

namespace GraphModule {

const Factories* factories(QString* problem)
{
    static const Factories* loaded = nullptr;
    static QString failure;
    if (!loaded && failure.isEmpty()) {
        if (&lumetraGraphModule != nullptr) {
            loaded = lumetraGraphModule();
        } else {
            using Entry = const Factories* (*)();
            const auto entry = reinterpret_cast<Entry>(
                AppModule::resolve(QStringLiteral("lumetra-graphs.so"), "lumetraGraphModule", &failure));
            if (entry)
                loaded = entry();
        }
        if (!loaded && failure.isEmpty())
            failure = QStringLiteral("lumetra-graphs.so has no graphs");
    }
    if (!loaded && problem)
        *problem = failure;
    return loaded;
}

}
