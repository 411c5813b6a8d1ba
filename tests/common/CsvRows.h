/*
 * Turns CSV bytes into rows in a single pass, with two flags telling whether the scan is inside
 * quotes or past a closing one. A misplaced character drops the whole result, while empty input
 * gives an empty list.
 */
#pragma once

#include <optional>

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace TestSupport {

// RFC 4180 rows: comma-separated fields, CRLF after each row, quoted fields may hold
// commas, line breaks and doubled quotes. Nothing when the text breaks those rules.
inline std::optional<QList<QStringList>> parseCsv(const QByteArray& data)
{
    QList<QStringList> rows;
    QStringList row;
    QByteArray field;
    bool quoted = false; // inside quotes
    // Stays set from the opening quote to the end of the field, so text after the closing quote,
    // as in "a"b, is refused.
    bool wasQuoted = false;
    for (qsizetype i = 0; i < data.size(); ++i) {
        const char c = data[i];
        if (quoted) {
            if (c != '"')
                field += c;
            else if (i + 1 < data.size() && data[i + 1] == '"')
                field += data[++i];
            else
                quoted = false;
        } else if (c == '"' && field.isEmpty() && !wasQuoted) {
            quoted = wasQuoted = true;
        } else if (c == ',' || c == '\r') {
            if (c == '\r' && (i + 1 >= data.size() || data[i + 1] != '\n'))
                return std::nullopt;
            row << QString::fromUtf8(field);
            field.clear();
            wasQuoted = false;
            if (c == '\r') {
                rows << row;
                row.clear();
                ++i;
            }
        } else if (c == '"' || c == '\n' || wasQuoted) {
            return std::nullopt;
        } else {
            field += c;
        }
    }
    // A row joins the result only at its CRLF, so leftovers here mean an open quote or a last row
    // without its line end.
    if (quoted || !row.isEmpty() || !field.isEmpty())
        return std::nullopt;
    return rows;
}

}
