#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

class QUdpSocket;

namespace TestSupport {

/// A name server on 127.0.0.1:53 of a test's own network namespace, where
/// run-in-netns.sh points the resolver. It answers a query for a name of `addresses`
/// with that IPv4 address (a query for its IPv6 address with none), and any other
/// name with "no such name". A query for a held name waits until release().
class TestNameServer : public QObject {
public:
    TestNameServer();
    ~TestNameServer() override;

    /// Listens; false (with the reason in errorString()) when port 53 cannot be had.
    bool start();
    QString errorString() const { return error; }

    QHash<QString, QHostAddress> addresses; // lower-case names
    void hold(const QString& name) { held.insert(name.toLower()); }
    /// Answers the held queries and holds no more.
    void release();

    /// Queries received for the name, of any type; answered ones.
    int queries(const QString& name) const { return received.value(name.toLower()); }
    int answers() const { return answered; }

private:
    struct Query {
        QByteArray datagram;
        QHostAddress from;
        quint16 port = 0;
    };
    void readQueries();
    void answer(const Query& query);

    QUdpSocket* socket = nullptr;
    QString error;
    QSet<QString> held;
    QList<Query> waiting;
    QHash<QString, int> received;
    int answered = 0;
};

}
