/*
 * Delivers named notifications to registered handlers in order of registration. A post from
 * outside the application's thread is queued to the centre's thread; any other runs the handlers
 * before it returns. The observer list has no lock, so observers must be added and removed on the
 * application's thread.
 */
#include "NotificationCenter.h"

#include <algorithm>

#include <QCoreApplication>
#include <QThread>

NotificationCenter* NotificationCenter::defaultCenter()
{
    static NotificationCenter* center = [] {
        auto* c = new NotificationCenter;
        // The first caller may be a worker thread; without the move, queued deliveries would go to
        // that thread's event loop.
        if (QCoreApplication::instance())
            c->moveToThread(QCoreApplication::instance()->thread());
        return c;
    }();
    return center;
}

void NotificationCenter::addObserver(QObject* context, const QString& name, Handler handler)
{
    observers.push_back({ context, name, std::move(handler), nextId++ });
}

void NotificationCenter::removeObserver(QObject* context, const QString& name)
{
    std::erase_if(
        observers, [&](const Observer& o) { return o.context == context && (name.isEmpty() || o.name == name); });
}

void NotificationCenter::postNotificationName(const QString& name, const QVariantMap& userInfo)
{
    auto* app = QCoreApplication::instance();
    if (app && QThread::currentThread() != app->thread()) {
        QMetaObject::invokeMethod(
            this, [this, name, userInfo] { deliver(name, userInfo); }, Qt::QueuedConnection);
        return;
    }
    deliver(name, userInfo);
}

void NotificationCenter::deliver(const QString& name, const QVariantMap& userInfo)
{
    std::erase_if(observers, [](const Observer& o) { return o.context.isNull(); });
    // Handlers may add or remove observers: call a snapshot, skipping removed ones.
    std::vector<quint64> ids;
    for (const auto& o : observers)
        if (o.name == name)
            ids.push_back(o.id);
    for (quint64 id : ids) {
        auto it = std::find_if(observers.begin(), observers.end(), [id](const Observer& o) { return o.id == id; });
        if (it == observers.end() || it->context.isNull())
            continue;
        // Calls a copy, because the handler may change the observer list and so move or destroy
        // the entry it came from.
        Handler handler = it->handler;
        handler(userInfo);
    }
}
