#pragma once

#include <vector>

#include <QString>

class HistoryStore;
class QIODevice;

/// Exports of stored tests (layouts in docs/history.md). `testIds` empty: every stored
/// test, newest first; otherwise those tests in the given order (unknown ids are skipped).
/// Each returns false with a reason in `error` when the store cannot be read or the
/// output cannot be written.
namespace HistoryExport {

/// CSV after RFC 4180: a header row, then one row per record of each test (intervals in
/// arrival order, then its summary records), the test's own columns repeated on every row;
/// a test without records gets one row with empty record columns. Lines end in CRLF. An
/// absent value is an empty field, an empty text is "".
bool writeCsv(const HistoryStore& store, const std::vector<qint64>& testIds, QIODevice& out, QString* error = nullptr);

/// JSON: an array with one object per test, its records in "intervals" and "summary".
bool writeJson(const HistoryStore& store, const std::vector<qint64>& testIds, QIODevice& out, QString* error = nullptr);

/// Writes `fileName` as CSV or JSON by its suffix (".csv", ".json", any case).
bool writeFile(
    const HistoryStore& store, const std::vector<qint64>& testIds, const QString& fileName, QString* error = nullptr);

}
