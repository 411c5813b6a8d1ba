#pragma once

#include <optional>

#include <QByteArray>
#include <QString>
#include <QVariant>

/// Reads an XML property list into Qt values: dict to QVariantMap, array to QVariantList,
/// string and date to QString, integer to qlonglong, real to double, true and false to
/// bool, data (base64) to QByteArray. The <plist> element around the value is optional.
namespace PropertyListReader {

/// system_profiler nests its containers about six deep. A document nested deeper than
/// this is refused as a whole, so that a hostile or broken one cannot exhaust the stack
/// of the recursive reader.
constexpr int maxDepth = 64;

struct Result {
    /// The outermost value; invalid when the document holds none (an empty <plist/>).
    QVariant value;
    /// Why the document could not be read; absent when it was.
    std::optional<QString> error;
};

Result read(const QByteArray& document);

}
