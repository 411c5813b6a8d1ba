#pragma once

#include <memory>
#include <optional>
#include <vector>

#include <QDateTime>
#include <QObject>
#include <QPointer>

#include "HistoryStore.h"
#include "ResultRecord.h"

/// Stores every client test that the server receives in the history, as it arrives: the
/// test on its first record (peer = the client's address, role = the server's role in
/// the records), each interval record of its row, and how it ended: finished with its
/// final records, failed with "Client vanished" when the client vanished, failed with
/// ServerRun::endedWithoutSummaryText() (as its row says) when it ended without final
/// records, stopped when the server was stopped during it.
///
/// The stored intervals are the row's: the server run drops the intervals without data
/// at the end of a vanished client's test, so those are held back until a record with
/// data follows or the test ends; the "Client vanished" record itself is not stored as an
/// interval, the outcome and its text say it.
class ServerHistoryRecorder : public QObject {
    Q_OBJECT
public:
    explicit ServerHistoryRecorder(HistoryStore* store, QObject* parent = nullptr);
    /// Ends the tests still open as stopped.
    ~ServerHistoryRecorder() override;

    HistoryStore* store() const { return history; }
    /// Tests open in the previous store end there as stopped.
    void setStore(HistoryStore* store);

    /// The group grew (an interval or a final record). serverPort: the port it came on.
    void groupChanged(const ServerTestRecordsPtr& group, qint64 serverPort);
    /// The group's client vanished (its last interval record says so).
    void groupVanished(const ServerTestRecordsPtr& group, qint64 serverPort);
    /// The server listens for the next client: the tests it had are over.
    void serverListening();
    /// The server stops (or is replaced): the tests it had end.
    void serverStopped();

    /// The history id of a group's test, once begun; 0 otherwise. Ended tests keep theirs
    /// for as long as this recorder lives, so a test can find the row's stored test.
    qint64 storedId(const ServerTestRecordsPtr& group) const;

signals:
    /// A test was begun or ended in the store.
    void testsChanged();

private:
    struct Received {
        ServerTestRecordsPtr group;
        qint64 id = 0; // 0 until begun
        qint64 port = 0;
        std::size_t stored = 0; // interval records of the group stored so far
        QDateTime firstRecordAt;
    };
    // over: the server went on to the next client (or listens for one).
    enum class End { over, vanished, stopped };

    Received* findOpen(const ServerTestRecordsPtr& group);
    Received& received(const ServerTestRecordsPtr& group, qint64 serverPort);
    void beginIfKnown(Received& test, bool force);
    void storeIntervals(Received& test, bool all);
    void close(Received& test, End end);
    void closeAll(End end);

    QPointer<HistoryStore> history;
    std::vector<Received> open;
    std::vector<std::pair<std::weak_ptr<ServerTestRecords>, qint64>> ended;
};
