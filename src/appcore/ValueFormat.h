#pragma once

#include <QString>

/// Number texts. Each takes the value's integer part (toward zero) as a signed
/// 64-bit count, converts it to a double and prints it with two decimals.
/// Rates use 1000-based prefixes, amounts 1024-based ones.
namespace ValueFormat {
QString bitFormat(double bitsPerSecond); // "%.2f Mbps"
QString mbpsFormat(double bitsPerSecond); // "%.2f"
QString kbpsFormat(double bitsPerSecond); // "%.2f Kbps"
QString kbpsFormatWithoutString(double bitsPerSecond); // "%.2f"
QString byteFormat(double bytes); // "%.2f MB"
QString KBFormat(double bytes); // "%.2f KB"
}
