#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

#include <QByteArray>
#include <QObject>
#include <QString>

class QSocketNotifier;
class QTimer;

/// Watches whether a host can be reached, from the kernel's routing table over
/// rtnetlink (link, address and route events). Reachable means a usable unicast route
/// in the main table leads to the target: for an address literal a route whose prefix
/// covers it, for a host name a default route, since names are never resolved here
/// (no DNS traffic). Nothing is ever sent to the target.
///
/// Lives on the thread that creates it (the main thread in the application); the
/// blocks run there. The state is reported once after startNotifier(), from the event
/// loop, and then at every change.
class ReachabilityMonitor : public QObject {
    Q_OBJECT
public:
    using Block = std::function<void(ReachabilityMonitor* reachability)>;

    explicit ReachabilityMonitor(const QString& hostname, QObject* parent = nullptr);
    ~ReachabilityMonitor() override;

    static ReachabilityMonitor* reachabilityWithHostname(const QString& hostname, QObject* parent = nullptr);

    Block reachableBlock;
    Block unreachableBlock;

    /// Subscribes to the kernel's events. Returns false (and logs why) when the
    /// netlink socket cannot be opened.
    bool startNotifier();
    void stopNotifier();

    bool isReachable() const { return reachable.value_or(false); }
    QString hostname() const { return host; }

    /// Looks the routing table up now. Returns std::nullopt when the table cannot be read.
    std::optional<bool> routeToTargetExists() const;

private:
    struct Target {
        int family = 0; // 0: a host name, any default route will do
        std::array<std::uint8_t, 16> address {};
    };
    static Target targetFor(const QString& hostname);
    static bool routeMatches(const Target& target, const QByteArray& message);
    void readEvents();
    void evaluate();

    QString host;
    Target target;
    int eventSocket = -1;
    QSocketNotifier* notifier = nullptr;
    QTimer* recheck = nullptr;
    std::optional<bool> reachable;
};
