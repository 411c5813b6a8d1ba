// CSV and JSON exports of stored tests, parsed back here (RFC 4180 for the CSV) and
// compared field by field with what the store holds.
#include <QBuffer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include "HistoryExport.h"
#include "HistoryFixtures.h"
#include "HistoryStore.h"

using namespace HistoryFixtures;

namespace {

// Keeps next to the text whether the field stood in quotes. Without that flag an empty field and a
// pair of quotes with nothing inside would read the same, and csvOptionalText could not tell an
// absent value from an empty one.
struct CsvField {
    QString text;
    bool quoted = false;
};
using CsvRow = std::vector<CsvField>;

// RFC 4180: fields separated by commas, records by CRLF; a quoted field may hold commas,
// CR, LF and doubled quotes. Returns nothing when the text breaks the rules.
std::optional<std::vector<CsvRow>> parseCsv(const QByteArray& data)
{
    std::vector<CsvRow> rows;
    CsvRow row;
    // Holds the raw bytes of the field being read. They are decoded only when the field ends, so a
    // character of several UTF-8 bytes is never cut in two.
    QByteArray field;
    bool quoted = false;
    qsizetype i = 0;
    const qsizetype n = data.size();
    // Closes the current field for a comma as well as for a record end. The quoted flag has to be
    // reset here, or the next empty field would count as quoted and an absent value would turn
    // into an empty one.
    auto endField = [&] {
        row.push_back({ QString::fromUtf8(field), quoted });
        field.clear();
        quoted = false;
    };
    while (i < n) {
        // A quote opens a quoted field only as its first byte; a quote further on, as in ab"c,
        // falls through to the refusal of bare quotes below.
        if (field.isEmpty() && !quoted && data[i] == '"') {
            quoted = true;
            ++i;
            for (;;) {
                if (i >= n)
                    return std::nullopt; // an open quote at the end
                if (data[i] == '"') {
                    // Two quotes stand for one and the field goes on: the bytes "a""b" give a"b.
                    // The length is tested first, because a closing quote may be the last byte of
                    // the data.
                    if (i + 1 < n && data[i + 1] == '"') {
                        field += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                field += data[i++];
            }
            // Only a comma, a CR or the end of the data may follow a closing quote. The separator
            // is not consumed here; the next turn of the outer loop sees it and ends the field.
            if (i < n && data[i] != ',' && data[i] != '\r')
                return std::nullopt; // text after a closing quote
            continue;
        }
        const char c = data[i];
        if (c == ',') {
            endField();
            ++i;
        } else if (c == '\r') {
            // Outside quotes a CR counts only together with its LF, so a lone CR refuses the whole
            // text. Inside quotes both bytes were already taken as part of the field by the loop
            // above.
            if (i + 1 >= n || data[i + 1] != '\n')
                return std::nullopt;
            // The record end also ends its last field, which has no comma of its own. A trailing
            // comma therefore gives one more, empty field: a,CRLF is a row of two.
            endField();
            rows.push_back(std::move(row));
            // A moved-from vector is valid but its contents are unspecified; clear() makes sure
            // that the next record starts with no fields.
            row.clear();
            i += 2;
        } else if (c == '\n' || c == '"') {
            return std::nullopt; // a bare LF or a quote inside an unquoted field
        } else {
            field += c;
            ++i;
        }
    }
    // What is left over here had no record end: after a,b the row holds a and the field holds b.
    // Empty data leaves nothing over and gives an empty list of rows, not a refusal, so callers
    // check the number of rows too.
    if (!row.empty() || !field.isEmpty())
        return std::nullopt; // the last record must end in CRLF
    return rows;
}

// An empty field without quotes means that the value is absent; an empty field in quotes means
// that it is there and empty. The second interval of initTestCase has such empty names and relies
// on the difference.
std::optional<QString> csvOptionalText(const CsvField& f)
{
    if (f.text.isEmpty() && !f.quoted)
        return std::nullopt;
    return f.text;
}

// A number has no empty form, so quotes do not matter here: no text is no value. Text that is not
// a number becomes 0 through toLongLong and is then left to the comparison with the stored record.
std::optional<qint64> csvOptionalInt(const CsvField& f)
{
    if (f.text.isEmpty())
        return std::nullopt;
    return f.text.toLongLong();
}

// A record's direction is its own in a test both ways; in a test one way the export gives
// the test's there, and the record has none.
ResultRecord recordFromCsv(const std::map<QString, CsvField>& f, bool bothWays = false)
{
    ResultRecord r;
    // Columns are found by their header name, so their order is free. at() throws when a column is
    // missing, where operator[] would quietly put in an empty field.
    r.startTime = f.at(u"startTime"_qs).text;
    r.endTime = f.at(u"endTime"_qs).text;
    // The record holds floats, so the text is read as a float too. The export has to write enough
    // digits for the same float to come back; nine significant ones are enough for any value.
    r.sentBytes = f.at(u"sentBytes"_qs).text.toFloat();
    r.sentBandwidth = f.at(u"sentBandwidth"_qs).text.toFloat();
    r.bandwidthformat = f.at(u"bandwidthformat"_qs).text.toLongLong();
    r.jitter = f.at(u"jitter"_qs).text;
    r.lostTotalDataGrams = f.at(u"lostTotalDataGrams"_qs).text;
    r.interfaceName = f.at(u"interfaceName"_qs).text;
    r.ssidField = csvOptionalText(f.at(u"ssidField"_qs));
    r.bssidField = csvOptionalText(f.at(u"bssidField"_qs));
    r.rssiField = csvOptionalInt(f.at(u"rssiField"_qs));
    r.noiseField = csvOptionalInt(f.at(u"noiseField"_qs));
    r.securityModeField = csvOptionalInt(f.at(u"securityModeField"_qs));
    r.phyModeField = csvOptionalInt(f.at(u"phyModeField"_qs));
    r.txRateField = csvOptionalInt(f.at(u"txRateField"_qs));
    r.ip = f.at(u"ip"_qs).text;
    r.intervals = f.at(u"intervals"_qs).text;
    r.receivedBytes = f.at(u"receivedBytes"_qs).text.toFloat();
    r.receivedBandwidth = f.at(u"receivedBandwidth"_qs).text.toFloat();
    r.typeName = f.at(u"typeName"_qs).text;
    r.currentDate = f.at(u"currentDate"_qs).text;
    r.retransmits = csvOptionalInt(f.at(u"retransmits"_qs));
    if (bothWays)
        r.direction = recordDirectionFromName(f.at(u"recordDirection"_qs).text);
    return r;
}

// JSON has a null of its own, so null is absent and "" is empty. A missing key is undefined, not
// null: it comes out as an empty text that is present, and so differs from a record whose value is
// absent.
std::optional<QString> jsonOptionalText(const QJsonValue& v)
{
    return v.isNull() ? std::nullopt : std::optional<QString>(v.toString());
}

// toInteger reads the number as 64 bits instead of going through a double. A missing key gives a
// present 0 here, which again differs from an absent value.
std::optional<qint64> jsonOptionalInt(const QJsonValue& v)
{
    return v.isNull() ? std::nullopt : std::optional<qint64>(v.toInteger());
}

ResultRecord recordFromJson(const QJsonObject& o, bool bothWays = false)
{
    ResultRecord r;
    r.startTime = o[u"startTime"].toString();
    r.endTime = o[u"endTime"].toString();
    // The number is read as a double and narrowed to the float of the record. Every float fits a
    // double exactly, so a value that was only widened for the export comes back unchanged.
    r.sentBytes = float(o[u"sentBytes"].toDouble());
    r.sentBandwidth = float(o[u"sentBandwidth"].toDouble());
    r.bandwidthformat = o[u"bandwidthformat"].toInteger();
    r.jitter = o[u"jitter"].toString();
    r.lostTotalDataGrams = o[u"lostTotalDataGrams"].toString();
    r.interfaceName = o[u"interfaceName"].toString();
    r.ssidField = jsonOptionalText(o[u"ssidField"]);
    r.bssidField = jsonOptionalText(o[u"bssidField"]);
    r.rssiField = jsonOptionalInt(o[u"rssiField"]);
    r.noiseField = jsonOptionalInt(o[u"noiseField"]);
    r.securityModeField = jsonOptionalInt(o[u"securityModeField"]);
    r.phyModeField = jsonOptionalInt(o[u"phyModeField"]);
    r.txRateField = jsonOptionalInt(o[u"txRateField"]);
    r.ip = o[u"ip"].toString();
    r.intervals = o[u"intervals"].toString();
    r.receivedBytes = float(o[u"receivedBytes"].toDouble());
    r.receivedBandwidth = float(o[u"receivedBandwidth"].toDouble());
    r.typeName = o[u"typeName"].toString();
    r.currentDate = o[u"currentDate"].toString();
    r.retransmits = jsonOptionalInt(o[u"retransmits"]);
    if (bothWays)
        r.direction = recordDirectionFromName(o[u"direction"].toString());
    return r;
}

// Runs either writer into memory; both have the same signature, so one function pointer serves for
// CSV and JSON. A failed export is only logged with the writer's text, and the bytes written up to
// then go back to the caller, whose checks decide the result. An empty list of ids asks for all
// tests.
QByteArray exportWith(bool (*writer)(const HistoryStore&, const std::vector<qint64>&, QIODevice&, QString*),
    const HistoryStore& store, const std::vector<qint64>& ids)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QString error;
    if (!writer(store, ids, buffer, &error))
        qWarning("export failed: %s", qPrintable(error));
    return buffer.data();
}

}

// The slots share one store, filled once by initTestCase, which QtTest runs before the others, and
// closed by cleanupTestCase. They only read it. It has to keep exactly two tests, a failed one
// with records and a running one without, because the export of all tests counts rows and objects;
// a slot that needs other data opens a store of its own.
class tst_HistoryExport : public QObject {
    Q_OBJECT

    std::unique_ptr<HistoryStore> store;
    qint64 udpId = 0;
    qint64 emptyId = 0;
    // The records as they were handed to the store, kept as the expected values for what the
    // exports give back.
    std::vector<ResultRecord> intervals;
    ResultRecord summary;

private slots:
    void initTestCase()
    {
        store = std::make_unique<HistoryStore>(freshFolder(QStringLiteral("export")) + u"/history.sqlite");
        // A UDP test whose label and failure text need every kind of CSV quoting.
        HistoryTestStart start = udpStart(QStringLiteral("Lab, \"north\" side\nsecond line"));
        udpId = store->beginClientTest(start);
        intervals = { clientInterval(0), clientInterval(1), clientInterval(2, false) };
        intervals[1].ssidField = QString(); // not on Wi-Fi: empty, not absent
        intervals[1].bssidField = QString();
        // One text with what either format has to protect: the comma, the quotes and the line
        // break force quoting in CSV, while the tab, the quotes, the line break and the backslash
        // need escapes in JSON.
        intervals[2].jitter = QStringLiteral("tab\there, \"quoted\"\r\nand a back\\slash");
        for (const auto& r : intervals)
            store->appendInterval(udpId, r);
        summary = clientInterval(7);
        // The end is given as 12 seconds after the start, so the end time does not depend on the
        // clock of the run.
        store->finishTest(udpId, HistoryOutcome::failed, QStringLiteral("iperf3: error, \"control socket\" closed"),
            { summary }, start.startTime.addSecs(12));
        HistoryTestStart later = udpStart(QString());
        // One minute later than the UDP test, which makes this the newest test and puts it first
        // in an export of everything.
        later.startTime = start.startTime.addSecs(60);
        emptyId = store->beginClientTest(later); // still running, no records
        // The exports show what is committed, so nothing may be read before the flush has
        // succeeded.
        QVERIFY(store->flush(10000));
    }

    void csvReadsBackEveryStoredField()
    {
        const QByteArray csv = exportWith(HistoryExport::writeCsv, *store, { udpId });
        const auto rows = parseCsv(csv);
        QVERIFY2(rows, csv.left(400).constData());
        // The header, three interval rows and one summary row: 1 + 3 + 1 = 5.
        QCOMPARE(rows->size(), std::size_t(1 + intervals.size() + 1));
        const CsvRow& header = rows->front();
        const auto test = store->test(udpId);
        // The order that the rows must have: the intervals as they were appended, then the
        // summary.
        const std::vector<ResultRecord> expected { intervals[0], intervals[1], intervals[2], summary };
        for (std::size_t i = 1; i < rows->size(); ++i) {
            const CsvRow& row = (*rows)[i];
            // Must come before the loop below, which reads the row at every index of the header.
            QCOMPARE(row.size(), header.size());
            // Keyed by header name, so two columns of one name would hide each other. That is why
            // the test's columns and the record's differ in name: test_start beside startTime,
            // direction beside recordDirection.
            std::map<QString, CsvField> f;
            for (std::size_t c = 0; c < header.size(); ++c)
                f[header[c].text] = row[c];
            QCOMPARE(f[u"test_id"_qs].text.toLongLong(), udpId);
            QCOMPARE(f[u"test_kind"_qs].text, u"client"_qs);
            QCOMPARE(f[u"test_label"_qs].text, test->label);
            // Equal dates are equal instants, whatever offset the text is written with. The
            // milliseconds have to be in the text, since the stored start may have some.
            QCOMPARE(QDateTime::fromString(f[u"test_start"_qs].text, Qt::ISODateWithMs), test->startTime);
            QCOMPARE(QDateTime::fromString(f[u"test_end"_qs].text, Qt::ISODateWithMs), *test->endTime);
            QCOMPARE(f[u"address"_qs].text, test->parameters.address);
            QCOMPARE(f[u"port"_qs].text.toLongLong(), test->parameters.port);
            QCOMPARE(f[u"protocol"_qs].text, u"UDP"_qs);
            QCOMPARE(f[u"direction"_qs].text, u"server-to-client"_qs);
            QCOMPARE(f[u"duration"_qs].text.toLongLong(), test->parameters.duration);
            QCOMPARE(f[u"interval"_qs].text.toLongLong(), test->parameters.statsInterval);
            QCOMPARE(f[u"buffer_length"_qs].text.toLongLong(), test->parameters.bufferLength);
            QCOMPARE(f[u"bandwidth"_qs].text.toLongLong(), test->parameters.sendBandwidth);
            QCOMPARE(f[u"bandwidth_unit"_qs].text, u"Kbps"_qs);
            QCOMPARE(f[u"local_address"_qs].text, test->localAddress);
            QCOMPARE(f[u"interface"_qs].text, test->interfaceName);
            QCOMPARE(f[u"peer"_qs].text, test->peer);
            QCOMPARE(f[u"role"_qs].text, u"receiver"_qs);
            QCOMPARE(f[u"outcome"_qs].text, u"failed"_qs);
            QCOMPARE(f[u"failure_text"_qs].text, test->failureText);
            // The last row alone is the summary: with five rows that is index 4, and indexes 1 to
            // 3 are intervals.
            QCOMPARE(f[u"record"_qs].text, i == rows->size() - 1 ? u"summary"_qs : u"interval"_qs);
            // A test of before streams were kept; every record went the test's way.
            QCOMPARE(f[u"streams"_qs].text, QString());
            QCOMPARE(f[u"recordDirection"_qs].text, u"server-to-client"_qs);
            compareRecords(recordFromCsv(f), expected[i - 1]);
            // A failed QCOMPARE returns only from the function it stands in, here the helper.
            // Without this check the loop would go on and report further rows after the first
            // wrong one.
            if (QTest::currentTestFailed())
                return;
        }
    }

    void jsonReadsBackEveryStoredField()
    {
        const QByteArray json = exportWith(HistoryExport::writeJson, *store, { udpId });
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
        QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString()));
        QVERIFY(doc.isArray());
        QCOMPARE(doc.array().size(), 1);
        const QJsonObject o = doc.array().at(0).toObject();
        const auto test = store->test(udpId);
        QCOMPARE(o[u"id"].toInteger(), udpId);
        QCOMPARE(o[u"kind"].toString(), u"client"_qs);
        QCOMPARE(o[u"label"].toString(), test->label);
        QCOMPARE(QDateTime::fromString(o[u"startTime"].toString(), Qt::ISODateWithMs), test->startTime);
        QCOMPARE(QDateTime::fromString(o[u"endTime"].toString(), Qt::ISODateWithMs), *test->endTime);
        const QJsonObject p = o[u"parameters"].toObject();
        QCOMPARE(p[u"address"].toString(), test->parameters.address);
        QCOMPARE(p[u"port"].toInteger(), test->parameters.port);
        QCOMPARE(p[u"protocol"].toString(), u"UDP"_qs);
        QCOMPARE(p[u"direction"].toString(), u"server-to-client"_qs);
        QCOMPARE(p[u"duration"].toInteger(), test->parameters.duration);
        QCOMPARE(p[u"interval"].toInteger(), test->parameters.statsInterval);
        QCOMPARE(p[u"bufferLength"].toInteger(), test->parameters.bufferLength);
        QCOMPARE(p[u"bandwidth"].toInteger(), test->parameters.sendBandwidth);
        QCOMPARE(p[u"bandwidthUnit"].toString(), u"Kbps"_qs);
        // The key has to be there with the value null; the CSV export says the same with an empty
        // field.
        QVERIFY(p.contains(u"streams") && p[u"streams"].isNull());
        QCOMPARE(o[u"localAddress"].toString(), test->localAddress);
        QCOMPARE(o[u"interface"].toString(), test->interfaceName);
        QCOMPARE(o[u"peer"].toString(), test->peer);
        QCOMPARE(o[u"role"].toString(), test->role);
        QCOMPARE(o[u"outcome"].toString(), u"failed"_qs);
        QCOMPARE(o[u"failureText"].toString(), test->failureText);
        QCOMPARE(o[u"summaryBytes"].toDouble(), *test->summaryBytes);
        QCOMPARE(o[u"summaryBandwidth"].toDouble(), *test->summaryBandwidth);
        // JSON keeps intervals and summaries in two arrays, where CSV marks each row in its record
        // column.
        const QJsonArray records = o[u"intervals"].toArray();
        QCOMPARE(records.size(), qsizetype(intervals.size()));
        for (qsizetype i = 0; i < records.size(); ++i) {
            QCOMPARE(records[i].toObject()[u"direction"].toString(), u"server-to-client"_qs);
            compareRecords(recordFromJson(records[i].toObject()), intervals[std::size_t(i)]);
            if (QTest::currentTestFailed())
                return;
        }
        const QJsonArray summaries = o[u"summary"].toArray();
        QCOMPARE(summaries.size(), 1);
        compareRecords(recordFromJson(summaries[0].toObject()), summary);
    }

    void aTestBothWaysCarriesItsStreamsAndEachRecordsDirection()
    {
        // A store of its own, so that the shared one keeps its two tests.
        HistoryStore both(freshFolder(QStringLiteral("export-both-ways")) + u"/history.sqlite");
        HistoryTestStart start = udpStart(QStringLiteral("both ways"));
        start.parameters.reverse = 0;
        start.parameters.bothWays = true;
        start.parameters.streams = 2;
        const qint64 id = both.beginClientTest(start);
        // Both records come from the same call and differ only in the direction set below, as two
        // directions of one period do. Swapped or lost directions are then what the comparison
        // finds.
        std::vector<ResultRecord> records { clientInterval(0), clientInterval(0) };
        records[0].direction = RecordDirection::clientToServer;
        records[1].direction = RecordDirection::serverToClient;
        for (const auto& r : records)
            both.appendInterval(id, r);
        std::vector<ResultRecord> summaries { clientInterval(5), clientInterval(5) };
        summaries[0].direction = RecordDirection::clientToServer;
        summaries[1].direction = RecordDirection::serverToClient;
        both.finishTest(id, HistoryOutcome::finished, QString(), summaries);
        QVERIFY(both.flush(10000));
        const std::vector<ResultRecord> expected { records[0], records[1], summaries[0], summaries[1] };

        const auto rows = parseCsv(exportWith(HistoryExport::writeCsv, both, { id }));
        QVERIFY(rows);
        // The header, two intervals and two summaries.
        QCOMPARE(rows->size(), std::size_t(1 + 4));
        const CsvRow& header = rows->front();
        for (std::size_t i = 1; i < rows->size(); ++i) {
            std::map<QString, CsvField> f;
            for (std::size_t c = 0; c < header.size(); ++c)
                f[header[c].text] = (*rows)[i][c];
            QCOMPARE(f[u"direction"_qs].text, u"both-ways"_qs);
            QCOMPARE(f[u"streams"_qs].text, u"2"_qs);
            QCOMPARE(f[u"role"_qs].text, u"both"_qs);
            // With true the direction is read from recordDirection and compared as well; the
            // direction column of the same row says both-ways for the whole test.
            compareRecords(recordFromCsv(f, true), expected[i - 1]);
            if (QTest::currentTestFailed())
                return;
        }

        // Output that does not parse gives an empty array, at(0) of it is undefined, and the
        // object is empty: the first comparison below then fails without a separate check for
        // parse errors.
        const QJsonObject o
            = QJsonDocument::fromJson(exportWith(HistoryExport::writeJson, both, { id })).array().at(0).toObject();
        QCOMPARE(o[u"parameters"].toObject()[u"direction"].toString(), u"both-ways"_qs);
        QCOMPARE(o[u"parameters"].toObject()[u"streams"].toInteger(), 2);
        const QJsonArray intervalsOut = o[u"intervals"].toArray();
        const QJsonArray summariesOut = o[u"summary"].toArray();
        QCOMPARE(intervalsOut.size(), 2);
        QCOMPARE(summariesOut.size(), 2);
        for (qsizetype i = 0; i < 2; ++i) {
            compareRecords(recordFromJson(intervalsOut[i].toObject(), true), records[std::size_t(i)]);
            compareRecords(recordFromJson(summariesOut[i].toObject(), true), summaries[std::size_t(i)]);
        }
    }

    void allTestsAreExportedNewestFirstEvenWithoutRecords()
    {
        const auto rows = parseCsv(exportWith(HistoryExport::writeCsv, *store, {}));
        QVERIFY(rows);
        // The header, one row for the running test, three intervals and one summary: six rows.
        QCOMPARE(rows->size(), std::size_t(1 + 1 + intervals.size() + 1));
        // The running test without records: one row, its record columns empty.
        const CsvRow& first = (*rows)[1];
        // These checks go by position: 0 is the test's id, 18 its outcome and 20 belongs to the
        // record. A column put in ahead of them shifts them, so a new one has to go further back
        // or the numbers here must change.
        QCOMPARE(first[0].text.toLongLong(), emptyId);
        QCOMPARE(first[18].text, u"running"_qs);
        QCOMPARE(first[20].text, QString());
        QCOMPARE((*rows)[2][0].text.toLongLong(), udpId);

        const QJsonDocument doc = QJsonDocument::fromJson(exportWith(HistoryExport::writeJson, *store, {}));
        QCOMPARE(doc.array().size(), 2);
        QCOMPARE(doc.array()[0].toObject()[u"id"].toInteger(), emptyId);
        // A running test has no end yet, which JSON gives as null.
        QVERIFY(doc.array()[0].toObject()[u"endTime"].isNull());
        QVERIFY(doc.array()[0].toObject()[u"intervals"].toArray().isEmpty());
    }

    void aFileIsWrittenByItsSuffix_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("written");
        QTest::addRow("csv") << u"out.csv"_qs << true;
        // The suffix picks the format without regard to case.
        QTest::addRow("json, upper case") << u"out.JSON"_qs << true;
        QTest::addRow("unknown suffix") << u"out.txt"_qs << false;
        // The folder is not made for the caller: the export fails and leaves no file.
        QTest::addRow("missing folder") << u"no/such/folder/out.csv"_qs << false;
    }
    void aFileIsWrittenByItsSuffix()
    {
        QFETCH(QString, name);
        QFETCH(bool, written);
        const QString path = freshFolder(QStringLiteral("export-files")) + u'/' + name;
        QString error;
        // The three checks belong together: success means true, a file and no error text; a
        // refusal means false, no file and a text that says why.
        QCOMPARE(HistoryExport::writeFile(*store, { udpId }, path, &error), written);
        QCOMPARE(QFile::exists(path), written);
        QCOMPARE(error.isEmpty(), written);
        // The comparison is by case, so each branch matches one row of the table and parses the
        // file in the format its suffix asks for.
        if (written && name.endsWith(u".csv"))
            QVERIFY(parseCsv(fileBytes(path)));
        if (written && name.endsWith(u".JSON"))
            QVERIFY(QJsonDocument::fromJson(fileBytes(path)).isArray());
    }

    void cleanupTestCase() { store.reset(); }
};

QTEST_GUILESS_MAIN(tst_HistoryExport)
#include "tst_HistoryExport.moc"
