#pragma once

#include <functional>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

/// Named notifications with a dictionary of user information. Observers are called
/// on the main thread: synchronously when the post comes from the main thread,
/// queued otherwise. An observer is tied to a context object and goes away with it.
class NotificationCenter : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<void(const QVariantMap& userInfo)>;

    static NotificationCenter* defaultCenter();

    void addObserver(QObject* context, const QString& name, Handler handler);
    /// Removes every observation of the context, or only those of one name.
    void removeObserver(QObject* context, const QString& name = {});
    void postNotificationName(const QString& name, const QVariantMap& userInfo = {});

private:
    struct Observer {
        QPointer<QObject> context;
        QString name;
        Handler handler;
        quint64 id;
    };
    void deliver(const QString& name, const QVariantMap& userInfo);

    std::vector<Observer> observers;
    quint64 nextId = 1;
};
