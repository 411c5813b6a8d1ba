// `lumetra --export`: the real application as a child process, without a display, over a
// real store in the test's own home that this test fills through HistoryStore. The files
// it writes parse (RFC 4180 for the CSV) with every stored test and are what the history's
// own export writes; its exit statuses as a table.

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "CsvRows.h"
#include "HistoryExport.h"
#include "HistoryStore.h"

using TestSupport::parseCsv;

namespace {

// Stores three tests in a history of its own, runs the application on that same home and judges
// the written files twice: parsed back and counted per test, and byte for byte against the
// exporter called in this process. initTestCase has to come first, because it opens the store and
// sets the ids that the later slots name and expect. The store stays open here while the child
// reads the same database. Each child gets its home as working directory, so a relative file name
// in the arguments is looked for under that home. The slot for a missing history uses a second,
// empty home, as the shared one already has a database.
struct Run {
    // Stays -1 when the child did not finish in time or did not end normally, a value that none of
    // the expected statuses has.
    int exitCode = -1;
    QString output;
    QString errors;
};

// Runs the exporter straight into memory to get the bytes the child's file must equal. An empty
// `ids` is passed on as it is and has to mean every stored test. A failed export returns a
// sentence instead of nothing, so that it can't match an empty file and shows up readably in the
// comparison.
QByteArray libraryExport(const HistoryStore& store, const std::vector<qint64>& ids, bool json)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    const bool written
        = json ? HistoryExport::writeJson(store, ids, buffer) : HistoryExport::writeCsv(store, ids, buffer);
    return written ? buffer.data() : QByteArray("(the library's export failed)");
}

// A file that is missing or can't be opened gives empty bytes. The export checks reject those too,
// since empty input is no JSON document and has no CSV header.
QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// `n` sets the second the record covers and shifts the figures, so that mixed-up records show:
// clientRecord(2) runs from 2.00 to 3.00 with 131074.5 bytes, a bandwidth of 3145728.75 and a
// jitter of "0.012 ms". Keep `n` to one digit, because the text fields put it behind a fixed
// digit.
ResultRecord clientRecord(int n)
{
    ResultRecord r;
    r.startTime = QString::number(n) + QStringLiteral(".00");
    r.endTime = QString::number(n + 1) + QStringLiteral(".00");
    r.sentBytes = 131072.5f + float(n);
    r.sentBandwidth = 1048576.25f * float(n + 1);
    r.bandwidthformat = 1;
    r.jitter = QStringLiteral("0.01%1 ms").arg(n);
    r.lostTotalDataGrams = QStringLiteral("%1/90 (0%)").arg(n);
    r.interfaceName = QStringLiteral("WiFi");
    // The comma and the quotes force the CSV writer to quote and double, and the accented letter
    // makes the text encoding matter.
    r.ssidField = QStringLiteral("Café, \"upstairs\"");
    r.bssidField = QStringLiteral("aa:bb:cc:dd:ee:0%1").arg(n);
    r.rssiField = -50 - n;
    r.noiseField = -92;
    r.securityModeField = 4;
    r.phyModeField = 6;
    r.txRateField = 866;
    return r;
}

// A server's record carries the peer's address, one text for its interval and a type, where
// clientRecord sets separate start and end times and the Wi-Fi fields. serverRecord(1) covers
// "1.00-2.00 sec". The "-" values are text that the export has to carry through without a number
// in them.
ResultRecord serverRecord(int n)
{
    ResultRecord r;
    r.ip = QStringLiteral("127.0.0.1");
    r.intervals = QStringLiteral("%1.00-%2.00 sec").arg(n).arg(n + 1);
    r.receivedBytes = 2126008812.0f + float(n);
    r.receivedBandwidth = 17020666000.0f;
    r.jitter = QStringLiteral("-");
    r.lostTotalDataGrams = QStringLiteral("-");
    r.typeName = QStringLiteral("receiver");
    r.currentDate = QStringLiteral("18/12/2026 21:00:0%1").arg(n);
    return r;
}

}

class tst_Export : public QObject {
    Q_OBJECT

    QTemporaryDir home;
    // Declared after `home`, so it is destroyed before the directory that holds its database is
    // removed.
    std::unique_ptr<HistoryStore> store;
    qint64 udpId = 0;
    qint64 serverId = 0;
    qint64 failedId = 0;
    // The order an export without named tests must have. The start times in initTestCase are 0, 60
    // and 120 seconds after a common start, which puts the refused test first and the UDP test
    // last.
    std::vector<qint64> newestFirst;

    // Both the child's XDG_DATA_HOME and the path of this test's own store come from here. If the
    // two differed, the child would look at another history than the one filled.
    QString dataHome(const QString& homePath) const { return homePath + QStringLiteral("/data"); }

    /// The real lumetra in `homePath`, without a display: a window could not even start.
    Run runLumetra(const QStringList& arguments, const QString& homePath = {})
    {
        // Without a `homePath` the child shares the home that initTestCase filled.
        const QString at = homePath.isEmpty() ? home.path() : homePath;
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), at);
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), at + QStringLiteral("/config"));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), dataHome(at));
        environment.insert(QStringLiteral("XDG_STATE_HOME"), at + QStringLiteral("/state"));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), at);
        environment.remove(QStringLiteral("LUMETRA_LOG"));
        // A platform inherited from the caller, such as offscreen, would let a window start
        // without a display and hide that the export needs one.
        environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        environment.remove(QStringLiteral("DISPLAY"));
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        process.setProcessEnvironment(environment);
        // The relative file names in the arguments land here, and the slots look for them with
        // home.filePath.
        process.setWorkingDirectory(at);
        process.start(QStringLiteral(LUMETRA_APP_PATH), arguments);
        Run run;
        // Waiting also collects what the child prints, so long output can't block it on a full
        // pipe. A child that could not be started ends up in this branch as well.
        if (!process.waitForFinished(60000)) {
            process.kill();
            process.waitForFinished();
            run.errors = QStringLiteral("lumetra did not finish");
            return run;
        }
        // After a crash QProcess has no meaningful exit code, so -1 replaces it and can't pass for
        // a status of the application.
        run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        run.output = QString::fromUtf8(process.readAllStandardOutput());
        run.errors = QString::fromUtf8(process.readAllStandardError());
        return run;
    }

    // Intervals and summaries together: 3 + 1 = 4 for the UDP test, 2 + 1 = 3 for the received one
    // and 0 for the refused one.
    std::size_t recordCount(qint64 id) const { return store->intervals(id).size() + store->summaries(id).size(); }

private slots:
    void initTestCase()
    {
        QVERIFY(home.isValid());
        store = std::make_unique<HistoryStore>(dataHome(home.path()) + QStringLiteral("/Lumetra/history.sqlite"));
        QVERIFY(store->isWriting());

        const QDateTime start = QDateTime::currentDateTimeUtc().addSecs(-3600);
        HistoryTestStart udp;
        udp.parameters = { QStringLiteral("127.0.0.1"), 5202, 1, 0, 3, 1, 8, 500, 1 };
        // The line break inside the label makes one CSV row span two lines, so rows can be counted
        // only after real parsing, not by line ends.
        udp.label = QStringLiteral("UDP, \"kitchen\"\nsecond line");
        udp.startTime = start;
        udp.localAddress = QStringLiteral("127.0.0.1");
        udp.interfaceName = QStringLiteral("WiFi");
        udpId = store->beginClientTest(udp);
        for (int n = 0; n < 3; ++n)
            store->appendInterval(udpId, clientRecord(n));
        // The summary is built from 9, a number none of the intervals has, so it can't be taken
        // for one of them.
        store->finishTest(udpId, HistoryOutcome::finished, QString(), { clientRecord(9) }, start.addSecs(3));

        HistoryTestStart received;
        received.startTime = start.addSecs(60);
        received.parameters.port = 5201;
        received.peer = QStringLiteral("127.0.0.1");
        received.role = QStringLiteral("receiver");
        serverId = store->beginServerTest(received);
        for (int n = 0; n < 2; ++n)
            store->appendInterval(serverId, serverRecord(n));
        ResultRecord total = serverRecord(0);
        total.intervals = QStringLiteral("0.00-2.00 sec");
        store->finishTest(serverId, HistoryOutcome::finished, QString(), { total });

        HistoryTestStart refused;
        refused.parameters.address = QStringLiteral("127.0.0.1");
        refused.startTime = start.addSecs(120);
        failedId = store->beginClientTest(refused);
        // No intervals and an empty summary list: this is the test without records, which the two
        // formats treat differently.
        store->finishTest(failedId, HistoryOutcome::failed, QStringLiteral("Connection refused"), {});
        // The child opens the database from another process, so the writes have to be through
        // before a slot starts it.
        QVERIFY(store->flush());
        newestFirst = { failedId, serverId, udpId };
    }

    // Closes the database while its directory still exists; `home` removes it only when the test
    // object goes.
    void cleanupTestCase() { store.reset(); }

    // Every stored test, or those named in the order named, in both formats.
    void exportWritesTheStoredTests_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QList<qint64>>("named");
        // The upper-case suffix checks that the format is chosen without regard to case.
        for (const QString& name : { QStringLiteral("all.csv"), QStringLiteral("all.JSON") })
            QTest::addRow("%s, every test", qPrintable(name)) << name << QList<qint64>();
        // Oldest first is the reverse of the order used when nothing is named, so a program that
        // sorted the named tests its own way would fail here.
        for (const QString& name : { QStringLiteral("two.csv"), QStringLiteral("two.json") })
            QTest::addRow("%s, two named, oldest first", qPrintable(name)) << name << QList<qint64> { -1, -2 };
    }
    void exportWritesTheStoredTests()
    {
        QFETCH(QString, fileName);
        QFETCH(QList<qint64>, named);
        // -1 and -2 stand for the UDP and the received test, whose ids initTestCase makes.
        std::vector<qint64> ids;
        for (const qint64 id : named)
            ids.push_back(id == -1 ? udpId : serverId);
        QStringList arguments { QStringLiteral("--export"), fileName };
        for (const qint64 id : ids)
            arguments << QStringLiteral("--test") << QString::number(id);
        const QString target = home.filePath(fileName);
        // A file left by an earlier row would otherwise be read as this run's result.
        QFile::remove(target);

        const Run run = runLumetra(arguments);
        QVERIFY2(run.exitCode == 0, qPrintable(run.errors));
        QCOMPARE(run.errors, QString());
        const std::vector<qint64> expected = ids.empty() ? newestFirst : ids;
        const QByteArray bytes = fileBytes(target);
        const bool json = fileName.endsWith(QLatin1String("json"), Qt::CaseInsensitive);

        std::vector<qint64> exported;
        std::map<qint64, std::size_t> rows;
        if (json) {
            QJsonParseError error {};
            const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
            QVERIFY2(error.error == QJsonParseError::NoError && document.isArray(), qPrintable(error.errorString()));
            for (const QJsonValue& value : document.array()) {
                const QJsonObject test = value.toObject();
                const qint64 id = test[u"id"].toInteger();
                exported.push_back(id);
                // A test without records counts 0 here, from two empty arrays, where the CSV gives
                // it one row.
                rows[id] = std::size_t(test[u"intervals"].toArray().size() + test[u"summary"].toArray().size());
                QCOMPARE(
                    test[u"kind"].toString(), id == serverId ? QStringLiteral("server") : QStringLiteral("client"));
                QCOMPARE(test[u"outcome"].toString(),
                    id == failedId ? QStringLiteral("failed") : QStringLiteral("finished"));
            }
            for (const qint64 id : expected)
                QCOMPARE(rows[id], recordCount(id));
        } else {
            const std::optional<QList<QStringList>> csv = parseCsv(bytes);
            QVERIFY2(csv && !csv->isEmpty(), bytes.left(200).constData());
            QCOMPARE(csv->front().value(0), QStringLiteral("test_id"));
            const qsizetype labelColumn = csv->front().indexOf(QStringLiteral("test_label"));
            QVERIFY(labelColumn > 0);
            for (qsizetype i = 1; i < csv->size(); ++i) {
                const QStringList& row = csv->at(i);
                QCOMPARE(row.size(), csv->front().size());
                const qint64 id = row.front().toLongLong();
                // Takes an id once per run of neighbouring rows. If the rows of one test were
                // split by another's, its id would appear twice and the comparison with `expected`
                // would fail.
                if (exported.empty() || exported.back() != id)
                    exported.push_back(id);
                ++rows[id];
                if (id == udpId)
                    QCOMPARE(row.at(labelColumn), QStringLiteral("UDP, \"kitchen\"\nsecond line"));
            }
            // One row per record; a test without records has one of its own.
            for (const qint64 id : expected)
                QCOMPARE(rows[id], std::max<std::size_t>(recordCount(id), 1));
        }
        // Checks the set, the order and the absence of repeats in one step. For every test in CSV
        // that means 1 + 3 + 4 rows behind the header, giving three ids.
        QCOMPARE(exported, expected);
        QCOMPARE(bytes, libraryExport(*store, ids, json));
    }

    // Bad arguments are refused with status 2, a file that cannot be written gives 1;
    // neither leaves a file behind.
    void exitStatus_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message"); // part of what standard error says
        const QString csv = QStringLiteral("out.csv");
        const QString exportOption = QStringLiteral("--export");
        const QString test = QStringLiteral("--test");
        QTest::addRow("written") << QStringList { exportOption, csv } << 0 << QString();
        QTest::addRow("no file name") << QStringList { exportOption } << 2 << QStringLiteral("--export");
        QTest::addRow("empty file name") << QStringList { exportOption, QString() } << 2
                                         << QStringLiteral(".csv or .json");
        QTest::addRow("another suffix") << QStringList { exportOption, QStringLiteral("out.txt") } << 2
                                        << QStringLiteral("out.txt: the export's file name must end in .csv or .json");
        QTest::addRow("no suffix") << QStringList { exportOption, QStringLiteral("csv") } << 2
                                   << QStringLiteral(".csv or .json");
        QTest::addRow("unknown test id") << QStringList { exportOption, csv, test, QStringLiteral("999999") } << 2
                                         << QStringLiteral("No stored test has the id 999999.");
        // One valid id doesn't rescue the other: the whole command is refused and no file may
        // appear. exitStatus puts the stored UDP test's id in for "%udp".
        QTest::addRow("a known and an unknown id") << QStringList { exportOption, csv, test, QStringLiteral("%udp"),
            test, QStringLiteral("999999") } << 2 << QStringLiteral("No stored test has the id 999999.");
        QTest::addRow("id 0") << QStringList { exportOption, csv, test, QStringLiteral("0") } << 2
                              << QStringLiteral("not \"0\"");
        QTest::addRow("id that is no number") << QStringList { exportOption, csv, test, QStringLiteral("abc") } << 2
                                              << QStringLiteral("--test takes the id of a stored test");
        // Joined with an equals sign, so that the minus plainly belongs to the value and not to
        // another option.
        QTest::addRow("negative id") << QStringList { exportOption, csv, test + QStringLiteral("=-3") } << 2
                                     << QStringLiteral("not \"-3\"");
        QTest::addRow("an option of a test") << QStringList { exportOption, csv, QStringLiteral("--udp") } << 2
                                             << QStringLiteral("--udp is an option of a test, not of --export");
        QTest::addRow("two files") << QStringList { exportOption, csv, exportOption, QStringLiteral("b.json") } << 2
                                   << QStringLiteral("--export takes one file");
        QTest::addRow("a folder that does not exist")
            << QStringList { exportOption, QStringLiteral("no-such-folder/out.csv") } << 1
            << QStringLiteral("The export was not written: no-such-folder/out.csv");
        // The name has an accepted suffix, so the arguments pass and only the writing fails, which
        // is status 1 and not 2.
        QTest::addRow("a folder in place of the file") << QStringList { exportOption, QStringLiteral("folder.json") }
                                                       << 1 << QStringLiteral("The export was not written");
    }
    void exitStatus()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, status);
        QFETCH(QString, message);
        // mkpath also succeeds when the folder is already there, so each row can repeat it.
        QVERIFY(QDir(home.path()).mkpath(QStringLiteral("folder.json")));
        for (QString& argument : arguments)
            argument.replace(QStringLiteral("%udp"), QString::number(udpId));
        // Every file name in the table that could be created, the refused ones included, so that a
        // file written before the refusal is noticed.
        const QStringList outputs { QStringLiteral("out.csv"), QStringLiteral("out.txt"), QStringLiteral("b.json"),
            QStringLiteral("csv") };
        for (const QString& output : outputs)
            QFile::remove(home.filePath(output));

        const Run run = runLumetra(arguments);
        QVERIFY2(run.exitCode == status, qPrintable(QString::number(run.exitCode) + QLatin1Char(' ') + run.errors));
        if (status == 0) {
            QCOMPARE(run.errors, QString());
            QVERIFY(QFile::exists(home.filePath(QStringLiteral("out.csv"))));
            return;
        }
        QVERIFY2(run.errors.startsWith(QLatin1String("lumetra: ")), qPrintable(run.errors));
        QVERIFY2(run.errors.contains(message), qPrintable(run.errors));
        QVERIFY(run.output.isEmpty());
        for (const QString& output : outputs)
            QVERIFY2(!QFile::exists(home.filePath(output)), qPrintable(output));
        // The failed write must not have replaced the folder with a file.
        QVERIFY(QFileInfo(home.filePath(QStringLiteral("folder.json"))).isDir());
    }

    // No history yet: the export is that of an empty one, and none is made.
    void aMissingHistoryExportsNothingAndIsNotMade()
    {
        QTemporaryDir empty;
        QVERIFY(empty.isValid());
        const QString history = dataHome(empty.path()) + QStringLiteral("/Lumetra/history.sqlite");

        Run run = runLumetra({ QStringLiteral("--export"), QStringLiteral("none.json") }, empty.path());
        QVERIFY2(run.exitCode == 0, qPrintable(run.errors));
        const QJsonDocument document = QJsonDocument::fromJson(fileBytes(empty.filePath(QStringLiteral("none.json"))));
        QVERIFY(document.isArray());
        QVERIFY(document.array().isEmpty());
        run = runLumetra({ QStringLiteral("--export"), QStringLiteral("none.csv") }, empty.path());
        QVERIFY2(run.exitCode == 0, qPrintable(run.errors));
        const std::optional<QList<QStringList>> csv = parseCsv(fileBytes(empty.filePath(QStringLiteral("none.csv"))));
        QVERIFY(csv);
        QCOMPARE(csv->size(), 1); // the header alone

        run = runLumetra(
            { QStringLiteral("--export"), QStringLiteral("one.csv"), QStringLiteral("--test"), QStringLiteral("1") },
            empty.path());
        // With no history at all, any named id is unknown, so this is a refused argument and not
        // an empty export.
        QCOMPARE(run.exitCode, 2);
        QVERIFY2(run.errors.contains(QLatin1String("No stored test has the id 1")), qPrintable(run.errors));
        QVERIFY(!QFile::exists(history));
        // Checked after all three runs: reading must not create the database, nor the data
        // directory above it.
        QVERIFY(!QDir(dataHome(empty.path())).exists());
    }

    void helpMentionsTheExport()
    {
        const Run run = runLumetra({ QStringLiteral("--help") });
        QCOMPARE(run.exitCode, 0);
        QVERIFY2(run.output.contains(QLatin1String("--export <file>")), qPrintable(run.output));
        QVERIFY(run.output.contains(QLatin1String("--test ID")));
    }
};

// Creates only a core application, so this test needs no display for itself either.
QTEST_GUILESS_MAIN(tst_Export)
#include "tst_Export.moc"
