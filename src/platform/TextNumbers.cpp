#include "TextNumbers.h"

#include <limits>

namespace TextNumbers {

namespace {
    qsizetype skipSpace(const QString& text)
    {
        qsizetype i = 0;
        while (i < text.size() && text.at(i).isSpace())
            ++i;
        return i;
    }

    bool isAsciiDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }
}

qint64 leadingInteger(const QString& text, bool* overflowed)
{
    if (overflowed)
        *overflowed = false;
    qsizetype i = skipSpace(text);
    bool negative = false;
    if (i < text.size() && (text.at(i) == QLatin1Char('+') || text.at(i) == QLatin1Char('-'))) {
        negative = text.at(i) == QLatin1Char('-');
        ++i;
    }
    // Accumulate as a negative number so that the minimum value is representable.
    qint64 value = 0;
    constexpr qint64 min = std::numeric_limits<qint64>::min();
    bool saturated = false;
    // Any script's decimal digits count: the numeric fields accept them as typed. They
    // are walked by code point, as the fields' validator does: digits outside the Basic
    // Multilingual Plane come as surrogate pairs, and a lone surrogate is no digit.
    while (i < text.size()) {
        char32_t codePoint = text.at(i).unicode();
        qsizetype units = 1;
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            codePoint = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
            units = 2;
        }
        if (QChar::isSurrogate(codePoint) || QChar::category(codePoint) != QChar::Number_DecimalDigit)
            break;
        i += units;
        const int digit = QChar::digitValue(codePoint);
        if (saturated || value < (min + digit) / 10) {
            saturated = true;
            continue;
        }
        value = value * 10 - digit;
    }
    if (saturated) {
        if (overflowed)
            *overflowed = true;
        return negative ? min : std::numeric_limits<qint64>::max();
    }
    if (negative)
        return value;
    if (value == min) {
        // Only the negative range holds this magnitude.
        if (overflowed)
            *overflowed = true;
        return std::numeric_limits<qint64>::max();
    }
    return -value;
}

double leadingDouble(const QString& text)
{
    qsizetype i = skipSpace(text);
    const qsizetype start = i;
    if (i < text.size() && (text.at(i) == QLatin1Char('+') || text.at(i) == QLatin1Char('-')))
        ++i;
    qsizetype digits = 0;
    while (i < text.size() && isAsciiDigit(text.at(i)))
        ++i, ++digits;
    if (i < text.size() && text.at(i) == QLatin1Char('.')) {
        ++i;
        while (i < text.size() && isAsciiDigit(text.at(i)))
            ++i, ++digits;
    }
    if (digits == 0)
        return 0.0;
    qsizetype end = i;
    if (i < text.size() && (text.at(i) == QLatin1Char('e') || text.at(i) == QLatin1Char('E'))) {
        qsizetype j = i + 1;
        if (j < text.size() && (text.at(j) == QLatin1Char('+') || text.at(j) == QLatin1Char('-')))
            ++j;
        qsizetype expDigits = 0;
        while (j < text.size() && isAsciiDigit(text.at(j)))
            ++j, ++expDigits;
        if (expDigits > 0)
            end = j;
    }
    // QByteArray::toDouble reads in the C locale, whatever locale the application set.
    return text.mid(start, end - start).toLatin1().toDouble();
}

}
