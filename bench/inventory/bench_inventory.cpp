// The interface inventory read natively against one run of "ip -j addr" (the cheapest
// command that lists the same facts), alternating, many rounds. The client tab takes
// the inventory on the main thread at every test start, so it has to be cheap.
#include <algorithm>
#include <cstdio>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>

#include "BenchArguments.h"
#include "InterfaceInventory.h"

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int rounds = 300;
    if (!numberArgument(argc, argv, 1, rounds))
        return 2;
    rounds = std::max(1, rounds);

    // Warm: the native call alone, back to back (what repeated test starts see).
    QElapsedTimer warmTimer;
    warmTimer.start();
    for (int i = 0; i < rounds; ++i)
        InterfaceInventory::allInterfaces();
    const double warmMs = warmTimer.nsecsElapsed() / 1e6 / rounds;

    // Side by side: each native call right after a command, with the caches that leaves.
    qint64 nativeNs = 0, commandNs = 0;
    size_t listed = 0, commandInterfaces = 0;
    QElapsedTimer timer;
    for (int i = 0; i < rounds; ++i) {
        timer.start();
        const auto inventory = InterfaceInventory::allInterfaces();
        nativeNs += timer.nsecsElapsed();
        listed = inventory.size();

        timer.start();
        QProcess ip;
        ip.start(QStringLiteral("ip"), { QStringLiteral("-j"), QStringLiteral("addr") });
        if (!ip.waitForFinished(10000) || ip.exitCode() != 0) {
            std::fprintf(stderr, "bench_inventory: ip -j addr failed\n");
            return 2;
        }
        const QJsonDocument json = QJsonDocument::fromJson(ip.readAllStandardOutput());
        commandNs += timer.nsecsElapsed();
        commandInterfaces = json.array().size();
    }

    const double nativeMs = nativeNs / 1e6 / rounds;
    const double commandMs = commandNs / 1e6 / rounds;
    const double ratio = nativeMs > 0 ? commandMs / nativeMs : 0;
    std::printf("rounds %d; inventory entries %zu; interfaces printed by ip %zu\n", rounds, listed, commandInterfaces);
    std::printf("native back to back: %.4f ms per call\n", warmMs);
    std::printf("alternating, mean per call:\n");
    std::printf("bench_inventory: native %.4f ms, command %.4f ms, ratio %.1f\n", nativeMs, commandMs, ratio);
    return ratio >= 10 ? 0 : 1;
}
