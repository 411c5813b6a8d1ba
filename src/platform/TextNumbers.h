#pragma once

#include <QString>

/// Reading numbers from text the way the settings and the tool's lines are read.
namespace TextNumbers {
/// The leading decimal integer after leading white space, with an optional sign;
/// 0 when there is none. "30abc" reads 30. Digits of any script count ("٥٢٠١" reads
/// 5201). Saturates instead of overflowing.
qint64 leadingInteger(const QString& text);
/// The longest prefix (after leading white space) that forms a decimal floating-point
/// number: optional sign, digits, optional fraction, optional exponent; 0 when none.
double leadingDouble(const QString& text);
}
