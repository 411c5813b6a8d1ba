#pragma once

#include <QString>

/// Reading numbers from text the way the settings and the tool's lines are read.
namespace TextNumbers {
/// The leading decimal integer after leading white space, with an optional sign;
/// 0 when there is none. "30abc" reads 30. Digits of any script count ("٥٢٠١" and
/// "𝟓𝟐𝟎𝟏" read 5201). Saturates instead of overflowing; overflowed, when given, tells
/// whether the digits were beyond the 64-bit range.
qint64 leadingInteger(const QString& text, bool* overflowed = nullptr);
/// The longest prefix (after leading white space) that forms a decimal floating-point
/// number: optional sign, digits, optional fraction, optional exponent; 0 when none.
double leadingDouble(const QString& text);
}
