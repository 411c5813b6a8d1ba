#pragma once

#include <memory>

#include <optional>

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>

#include "TestController.h"
#include "TestHistoryRecorder.h"
#include "TestRequest.h"

/// `lumetra --test ADDRESS [options]`: one client test without a window. The options
/// become a test request (the client tab's validation, fallbacks and start), the results
/// go to standard output as they arrive, one line each, then the summary; messages go
/// to standard error. With --export it writes stored tests to a file instead
/// (HeadlessExport) and runs no test.
class HistoryStore;

class HeadlessTest : public QObject, private TestObserver {
    Q_OBJECT
public:
    enum Status { finished = 0, failed = 1, badArguments = 2 };

    explicit HeadlessTest(QObject* parent = nullptr);
    ~HeadlessTest() override;

    /// True when the command line holds an option of the headless run (or asks for help
    /// or the version), so that no window may be made.
    static bool isRequested(int argc, char** argv);
    /// The log to standard error only, at warning level unless LUMETRA_LOG names another.
    static void setupLogging();

    /// Reads the arguments (program first), runs the test in the event loop and returns
    /// the exit status. None when the event loop was ended from outside (a quit signal)
    /// while the test ran: the test has then been stopped.
    std::optional<int> exec(const QStringList& arguments);

    TestRequest& testRequest() { return request; }

    /// One record as a JSON object: every field of the record and its Wi-Fi sample,
    /// absent values as null, under "kind" ("interval" or "summary"); with the test's
    /// "streams" and the "direction" of the record's data (directionText).
    static QJsonObject recordJson(const ResultRecord& result, const QString& kind, const TestParameters& parameters);
    /// One record as the results table's cells, separated by tabs; in a test both ways
    /// with its direction as the last cell.
    static QString recordText(const ResultRecord& result, const TestParameters& parameters);
    static QString headerText(const TestParameters& parameters);
    /// Which way the record's data went: "client-to-server" or "server-to-client", the
    /// record's own in a test both ways, else the test's direction.
    static QString directionText(const ResultRecord& result, const TestParameters& parameters);

private:
    // TestObserver: the events of the test, told by the request; each one is printed.
    void testStarted(const TestController&) override { }
    void recordAdded(const TestController& test, const ResultRecordPtr& record) override;
    void testEnded(const TestController& test, const TestEnd& end) override;

    std::optional<int> readArguments(const QStringList& arguments);
    void end(int exitStatus);
    void waitForTool(int timeoutMs);
    /// A record's JSON line: recordJson with the server as given ("server") and the
    /// address the test connects to ("serverAddress").
    QByteArray jsonLine(const ResultRecord& result, const QString& kind) const;
    static void writeOut(const QByteArray& line);
    static void writeError(const QString& message);

    TestRequest request;
    std::unique_ptr<HistoryStore> history;
    std::unique_ptr<TestHistoryRecorder> recorder;
    TestControllerPtr test;
    QString label;
    bool json = false;
    bool ended = false;
    std::optional<int> status;
};
