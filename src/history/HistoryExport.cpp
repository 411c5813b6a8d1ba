/*
 * Turns stored tests and their records into CSV or JSON text and sends it to a device or a file.
 * The writers take the chosen tests from the store, stream the records of each through a callback,
 * and append the formatted text to a Sink buffer that goes to the device in chunks. CSV repeats
 * the test's columns before each record, while JSON nests the records inside their test's object.
 * The small helpers at the top keep names, times and directions the same in both formats. Failure
 * is reported as false, with a text in the optional error string.
 */
#include "HistoryExport.h"

#include <charconv>

#include <QFileInfo>
#include <QIODevice>
#include <QSaveFile>

#include "HistoryStore.h"

namespace {

// Output is gathered in a buffer and written in pieces of about this size.
constexpr qsizetype chunkBytes = 1 << 20;

// The value 1 gives UDP; every other value falls through to TCP.
QString protocolName(qint64 testType) { return testType == 1 ? QStringLiteral("UDP") : QStringLiteral("TCP"); }

// Describes the test as a whole. The both-ways flag is checked first, so in such a test the
// reverse flag has no effect on the text.
QString directionName(const TestParameters& p)
{
    if (p.bothWays)
        return QStringLiteral("both-ways");
    return p.reverse ? QStringLiteral("server-to-client") : QStringLiteral("client-to-server");
}

// Which way a record's data went: its own direction in a test both ways, else the test's.
QString recordDirectionText(const TestParameters& p, const ResultRecord& r)
{
    // A test both ways takes this branch even when the record's direction is none, so a single
    // record is never labelled "both-ways". The fallback below therefore yields just one of the
    // two one-way names.
    if (r.direction != RecordDirection::none || p.bothWays)
        return recordDirectionName(r.direction);
    return directionName(p);
}

// The streams of a test; none where they were not kept (a received test stored before).
std::optional<qint64> streamsOf(const TestParameters& p)
{
    // Zero or a negative count becomes an absent value, which CSV shows as an empty cell and JSON
    // as null, so a reader can't mistake it for a real count.
    return p.streams > 0 ? std::optional<qint64>(p.streams) : std::nullopt;
}

QString unitName(qint64 bandwidthformat)
{
    return bandwidthformat == 1 ? QStringLiteral("Kbps") : QStringLiteral("Mbps");
}

// Converting to UTC first makes rows comparable whatever zone a time was held in: 14:30 at UTC+2
// is written as T12:30:00.000Z, with the milliseconds kept.
QString timeText(const QDateTime& time) { return time.toUTC().toString(Qt::ISODateWithMs); }

// The shortest text that reads back as the same float or double.
template <typename Number> void appendNumber(QByteArray& out, Number value)
{
    // The shortest form depends on the argument's own type, so pass a float as a float: 0.1f gives
    // 0.1, but widened to double it would give 0.10000000149011612. The conversion ignores the
    // locale, so the decimal mark is a point and can't split a CSV cell. 32 bytes hold the longest
    // double (24 characters) and any 64-bit integer (20).
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr - buffer);
}

// An empty id list means no filter, not an empty export. Otherwise the result follows the order of
// the ids, a repeated id gives its test again, and an id the store doesn't find is skipped without
// an error.
std::vector<HistoryTest> testsFor(const HistoryStore& store, const std::vector<qint64>& ids)
{
    if (ids.empty())
        return store.listTests();
    std::vector<HistoryTest> tests;
    for (const qint64 id : ids) {
        if (auto test = store.test(id))
            tests.push_back(std::move(*test));
    }
    return tests;
}

// Gathers output for a device it only refers to, so the device must outlive it. Callers append to
// the buffer directly and then call writeIfFull. Nothing is flushed on destruction: the last
// partial chunk reaches the device only through an explicit flush.
class Sink {
public:
    explicit Sink(QIODevice& device)
        : device(device)
    {
        buffer.reserve(chunkBytes + 4096);
    }
    QByteArray buffer;
    // True also when there was nothing to write yet; false comes only from a failed flush.
    bool writeIfFull() { return buffer.size() < chunkBytes || flush(); }
    bool flush()
    {
        // A short write counts as failure too. The buffer is then left as it was, and calling
        // flush again would send from its start, repeating any part already accepted; the writers
        // below avoid this by not flushing after a failure.
        if (!buffer.isEmpty() && device.write(buffer) != buffer.size())
            return false;
        buffer.clear();
        return true;
    }
    QString errorText() const { return device.errorString(); }

private:
    QIODevice& device;
};

// CSV ------------------------------------------------------------------------------------

void csvText(QByteArray& out, const QString& text, bool present = true)
{
    if (!present)
        return;
    const QByteArray utf8 = text.toUtf8();
    // Empty text is quoted so that it differs from an absent value: "" against nothing between the
    // commas. Looking at single bytes works because every byte of a multi-byte UTF-8 character is
    // 0x80 or above and can't match a comma, quote or line break.
    const bool quote
        = utf8.isEmpty() || utf8.contains(',') || utf8.contains('"') || utf8.contains('\n') || utf8.contains('\r');
    if (!quote) {
        out += utf8;
        return;
    }
    out += '"';
    for (const char c : utf8) {
        // A quote inside the cell is doubled, so a"b becomes "a""b".
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
}

void csvText(QByteArray& out, const std::optional<QString>& text)
{
    if (text)
        csvText(out, *text);
}

void csvInt(QByteArray& out, const std::optional<qint64>& value)
{
    if (value)
        appendNumber(out, *value);
}

// The order here must match the code that fills the rows: 20 columns from csvTestColumns, then
// "record" and 24 more from csvRecord, 45 in all. A new or moved column also affects the count of
// commas that writeCsv uses for a test without records.
const char* const csvHeader = "test_id,test_kind,test_label,test_start,test_end,address,port,protocol,direction,"
                              "duration,interval,buffer_length,bandwidth,bandwidth_unit,local_address,interface,"
                              "peer,role,outcome,failure_text,record,"
                              "startTime,endTime,sentBytes,sentBandwidth,bandwidthformat,jitter,lostTotalDataGrams,"
                              "interfaceName,ssidField,bssidField,rssiField,noiseField,securityModeField,"
                              "phyModeField,txRateField,ip,intervals,receivedBytes,receivedBandwidth,typeName,"
                              "currentDate,retransmits,streams,recordDirection\r\n";

// The result ends with a comma, so the record columns can be appended straight after it. It holds
// only values of the test, which lets writeCsv build it once and reuse it for every row.
QByteArray csvTestColumns(const HistoryTest& t)
{
    QByteArray out;
    const auto& p = t.parameters;
    appendNumber(out, t.id);
    out += ',';
    csvText(out, historyKindName(t.kind));
    out += ',';
    csvText(out, t.label);
    out += ',';
    csvText(out, timeText(t.startTime));
    out += ',';
    // Without an end time the cell stays empty, but its comma is still written, so later columns
    // keep their places.
    if (t.endTime)
        csvText(out, timeText(*t.endTime));
    out += ',';
    csvText(out, p.address);
    out += ',';
    appendNumber(out, p.port);
    out += ',';
    csvText(out, protocolName(p.testType));
    out += ',';
    csvText(out, directionName(p));
    out += ',';
    appendNumber(out, p.duration);
    out += ',';
    appendNumber(out, p.statsInterval);
    out += ',';
    appendNumber(out, p.bufferLength);
    out += ',';
    appendNumber(out, p.sendBandwidth);
    out += ',';
    csvText(out, unitName(p.bandwidthFormat));
    out += ',';
    csvText(out, t.localAddress);
    out += ',';
    csvText(out, t.interfaceName);
    out += ',';
    csvText(out, t.peer);
    out += ',';
    csvText(out, t.role);
    out += ',';
    csvText(out, historyOutcomeName(t.outcome));
    out += ',';
    csvText(out, t.failureText);
    out += ',';
    return out;
}

// Continues a row begun with csvTestColumns and ends it. The stream count belongs to the test but
// sits among the record columns, hence the parameters argument.
void csvRecord(QByteArray& out, const TestParameters& p, bool summary, const ResultRecord& r)
{
    out += summary ? "summary," : "interval,";
    csvText(out, r.startTime);
    out += ',';
    csvText(out, r.endTime);
    out += ',';
    appendNumber(out, r.sentBytes);
    out += ',';
    appendNumber(out, r.sentBandwidth);
    out += ',';
    appendNumber(out, r.bandwidthformat);
    out += ',';
    csvText(out, r.jitter);
    out += ',';
    csvText(out, r.lostTotalDataGrams);
    out += ',';
    csvText(out, r.interfaceName);
    out += ',';
    csvText(out, r.ssidField);
    out += ',';
    csvText(out, r.bssidField);
    out += ',';
    csvInt(out, r.rssiField);
    out += ',';
    csvInt(out, r.noiseField);
    out += ',';
    csvInt(out, r.securityModeField);
    out += ',';
    csvInt(out, r.phyModeField);
    out += ',';
    csvInt(out, r.txRateField);
    out += ',';
    csvText(out, r.ip);
    out += ',';
    csvText(out, r.intervals);
    out += ',';
    appendNumber(out, r.receivedBytes);
    out += ',';
    appendNumber(out, r.receivedBandwidth);
    out += ',';
    csvText(out, r.typeName);
    out += ',';
    csvText(out, r.currentDate);
    out += ',';
    csvInt(out, r.retransmits);
    out += ',';
    csvInt(out, streamsOf(p));
    out += ',';
    csvText(out, recordDirectionText(p, r));
    out += "\r\n";
}

// JSON -----------------------------------------------------------------------------------

void jsonText(QByteArray& out, const QString& text)
{
    // Writes the surrounding quotes as well, so callers add none.
    out += '"';
    for (const char c : text.toUtf8()) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                static const char hex[] = "0123456789abcdef";
                out += "\\u00";
                out += hex[(c >> 4) & 0xf];
                out += hex[c & 0xf];
            } else {
                out += c;
            }
        }
    }
    out += '"';
}

void jsonText(QByteArray& out, const std::optional<QString>& text)
{
    if (text)
        jsonText(out, *text);
    else
        out += "null";
}

// Number is deduced from an actual std::optional, so a plain number doesn't compile here; such
// fields go to appendNumber instead.
template <typename Number> void jsonNumber(QByteArray& out, const std::optional<Number>& value)
{
    if (value)
        appendNumber(out, *value);
    else
        out += "null";
}

// The key is copied without escaping, so it must be a literal that needs none.
void jsonKey(QByteArray& out, const char* key)
{
    out += '"';
    out += key;
    out += "\":";
}

// Appends one complete object with no comma after it; separators are left to writeJson. The stream
// count is not repeated here, since jsonTestHead puts it among the test's parameters.
void jsonRecord(QByteArray& out, const TestParameters& p, const ResultRecord& r)
{
    out += '{';
    jsonKey(out, "startTime"), jsonText(out, r.startTime), out += ',';
    jsonKey(out, "endTime"), jsonText(out, r.endTime), out += ',';
    jsonKey(out, "sentBytes"), appendNumber(out, r.sentBytes), out += ',';
    jsonKey(out, "sentBandwidth"), appendNumber(out, r.sentBandwidth), out += ',';
    jsonKey(out, "bandwidthformat"), appendNumber(out, r.bandwidthformat), out += ',';
    jsonKey(out, "jitter"), jsonText(out, r.jitter), out += ',';
    jsonKey(out, "lostTotalDataGrams"), jsonText(out, r.lostTotalDataGrams), out += ',';
    jsonKey(out, "interfaceName"), jsonText(out, r.interfaceName), out += ',';
    jsonKey(out, "ssidField"), jsonText(out, r.ssidField), out += ',';
    jsonKey(out, "bssidField"), jsonText(out, r.bssidField), out += ',';
    jsonKey(out, "rssiField"), jsonNumber(out, r.rssiField), out += ',';
    jsonKey(out, "noiseField"), jsonNumber(out, r.noiseField), out += ',';
    jsonKey(out, "securityModeField"), jsonNumber(out, r.securityModeField), out += ',';
    jsonKey(out, "phyModeField"), jsonNumber(out, r.phyModeField), out += ',';
    jsonKey(out, "txRateField"), jsonNumber(out, r.txRateField), out += ',';
    jsonKey(out, "ip"), jsonText(out, r.ip), out += ',';
    jsonKey(out, "intervals"), jsonText(out, r.intervals), out += ',';
    jsonKey(out, "receivedBytes"), appendNumber(out, r.receivedBytes), out += ',';
    jsonKey(out, "receivedBandwidth"), appendNumber(out, r.receivedBandwidth), out += ',';
    jsonKey(out, "typeName"), jsonText(out, r.typeName), out += ',';
    jsonKey(out, "currentDate"), jsonText(out, r.currentDate), out += ',';
    jsonKey(out, "retransmits"), jsonNumber(out, r.retransmits), out += ',';
    jsonKey(out, "direction"), jsonText(out, recordDirectionText(p, r));
    out += '}';
}

// Leaves the test's object open and ends with a comma, so the caller must add at least one more
// key and the closing brace. writeJson does so with "intervals" and "summary".
void jsonTestHead(QByteArray& out, const HistoryTest& t)
{
    const auto& p = t.parameters;
    out += '{';
    jsonKey(out, "id"), appendNumber(out, t.id), out += ',';
    jsonKey(out, "kind"), jsonText(out, historyKindName(t.kind)), out += ',';
    jsonKey(out, "label"), jsonText(out, t.label), out += ',';
    jsonKey(out, "startTime"), jsonText(out, timeText(t.startTime)), out += ',';
    jsonKey(out, "endTime");
    // Both branches need one type, so the time is wrapped in an optional; a test without an end
    // time then gets null through the optional overload.
    jsonText(out, t.endTime ? std::optional<QString>(timeText(*t.endTime)) : std::nullopt);
    out += ',';
    jsonKey(out, "parameters");
    out += '{';
    jsonKey(out, "address"), jsonText(out, p.address), out += ',';
    jsonKey(out, "port"), appendNumber(out, p.port), out += ',';
    jsonKey(out, "protocol"), jsonText(out, protocolName(p.testType)), out += ',';
    jsonKey(out, "direction"), jsonText(out, directionName(p)), out += ',';
    jsonKey(out, "streams"), jsonNumber(out, streamsOf(p)), out += ',';
    jsonKey(out, "duration"), appendNumber(out, p.duration), out += ',';
    jsonKey(out, "interval"), appendNumber(out, p.statsInterval), out += ',';
    jsonKey(out, "bufferLength"), appendNumber(out, p.bufferLength), out += ',';
    jsonKey(out, "bandwidth"), appendNumber(out, p.sendBandwidth), out += ',';
    jsonKey(out, "bandwidthUnit"), jsonText(out, unitName(p.bandwidthFormat));
    out += "},";
    jsonKey(out, "localAddress"), jsonText(out, t.localAddress), out += ',';
    jsonKey(out, "interface"), jsonText(out, t.interfaceName), out += ',';
    jsonKey(out, "peer"), jsonText(out, t.peer), out += ',';
    jsonKey(out, "role"), jsonText(out, t.role), out += ',';
    jsonKey(out, "outcome"), jsonText(out, historyOutcomeName(t.outcome)), out += ',';
    jsonKey(out, "failureText"), jsonText(out, t.failureText), out += ',';
    jsonKey(out, "summaryBytes"), jsonNumber(out, t.summaryBytes), out += ',';
    jsonKey(out, "summaryBandwidth"), jsonNumber(out, t.summaryBandwidth), out += ',';
}

// Always returns false, so a caller can store the message and leave in one statement. A null error
// pointer just drops the text.
bool failWith(QString* error, const QString& text)
{
    if (error)
        *error = text;
    return false;
}

}

namespace HistoryExport {

// With no tests to write, the output is the header line alone. On failure, chunks already sent
// stay on the device, so discarding them is up to the caller, as writeFile does.
bool writeCsv(const HistoryStore& store, const std::vector<qint64>& testIds, QIODevice& out, QString* error)
{
    Sink sink(out);
    sink.buffer += csvHeader;
    bool written = true;
    for (const auto& test : testsFor(store, testIds)) {
        const QByteArray prefix = csvTestColumns(test);
        bool any = false;
        const bool read = store.forEachRecord(test.id, [&](bool summary, const ResultRecord& record) {
            any = true;
            sink.buffer += prefix;
            csvRecord(sink.buffer, test.parameters, summary, record);
            // Once a write fails, this stays false and no further write is tried. The callback
            // returns nothing to stop the reading, so the remaining records of this test are still
            // gathered, and the loop ends after it.
            written = written && sink.writeIfFull();
        });
        if (!read)
            return failWith(error, QStringLiteral("the records of test %1 cannot be read").arg(test.id));
        if (!any) {
            // The record columns stay empty after an empty "record" field, but for the
            // test's streams.
            sink.buffer += prefix;
            // The prefix ends just before column 21, "record". 23 commas pass over columns 21 to
            // 43 and reach column 44, "streams"; the comma after it leaves column 45,
            // "recordDirection", empty.
            sink.buffer += QByteArray(23, ',');
            csvInt(sink.buffer, streamsOf(test.parameters));
            sink.buffer += ",\r\n";
        }
        if (!written)
            break;
    }
    // The final flush is skipped after a failed write, so the device's error text still belongs to
    // that first failure.
    if (!written || !sink.flush())
        return failWith(error, sink.errorText());
    return true;
}

// Produces one array with an object per test; without tests it is still valid JSON, an empty
// array.
bool writeJson(const HistoryStore& store, const std::vector<qint64>& testIds, QIODevice& out, QString* error)
{
    Sink sink(out);
    sink.buffer += '[';
    bool written = true;
    bool firstTest = true;
    for (const auto& test : testsFor(store, testIds)) {
        sink.buffer += firstTest ? "\n" : ",\n";
        firstTest = false;
        jsonTestHead(sink.buffer, test);
        jsonKey(sink.buffer, "intervals");
        sink.buffer += '[';
        // Summaries are collected apart because both arrays belong to the same object and
        // "intervals" is still being written to the sink. This way the store may deliver the two
        // kinds of record in any order.
        QByteArray summaries;
        bool firstInterval = true;
        const bool read = store.forEachRecord(test.id, [&](bool summary, const ResultRecord& record) {
            if (summary) {
                if (!summaries.isEmpty())
                    summaries += ',';
                jsonRecord(summaries, test.parameters, record);
                return;
            }
            // The comma goes before every interval but the first, so none is left hanging at the
            // end of the array.
            if (!firstInterval)
                sink.buffer += ',';
            firstInterval = false;
            jsonRecord(sink.buffer, test.parameters, record);
            written = written && sink.writeIfFull();
        });
        if (!read)
            return failWith(error, QStringLiteral("the records of test %1 cannot be read").arg(test.id));
        sink.buffer += "],";
        jsonKey(sink.buffer, "summary");
        sink.buffer += '[' + summaries + "]}";
        if (!written)
            break;
    }
    sink.buffer += "\n]\n";
    if (!written || !sink.flush())
        return failWith(error, sink.errorText());
    return true;
}

bool writeFile(const HistoryStore& store, const std::vector<qint64>& testIds, const QString& fileName, QString* error)
{
    // Only the last extension counts and its case doesn't matter: "run.CSV" is CSV and
    // "run.csv.json" is JSON. The check comes before anything is opened, so a refused name touches
    // no file.
    const QString suffix = QFileInfo(fileName).suffix().toLower();
    if (suffix != u"csv" && suffix != u"json")
        return failWith(error, QStringLiteral("%1: the file name must end in .csv or .json").arg(fileName));
    // QSaveFile writes to a temporary file and puts it in place of the target on commit, so a
    // failed export leaves an existing file with its old content.
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly))
        return failWith(error, QStringLiteral("%1: %2").arg(fileName, file.errorString()));
    const bool ok = suffix == u"csv" ? writeCsv(store, testIds, file, error) : writeJson(store, testIds, file, error);
    // The writer has already filled in the error text, so it is passed on unchanged.
    if (!ok) {
        file.cancelWriting();
        return false;
    }
    // Commit can still fail after every write succeeded, so success is reported only once it has
    // gone through.
    if (!file.commit())
        return failWith(error, QStringLiteral("%1: %2").arg(fileName, file.errorString()));
    return true;
}

}
