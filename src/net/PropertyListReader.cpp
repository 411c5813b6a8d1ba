/*
 * Turns an XML property list into nested QVariants by recursive descent over one forward-only
 * QXmlStreamReader. read() steps past an optional plist element and hands the outermost value to
 * readValue, which reads scalars itself and passes containers to readDict and readArray; these
 * call it back for what they hold. Failures travel in the reader's own error state: once an error
 * is raised there, readNextStartElement returns false, so the loops end, and read() discards
 * whatever was built.
 */
#include "PropertyListReader.h"

#include <QXmlStreamReader>

namespace {

QVariant readValue(QXmlStreamReader& xml, int depth);

QVariant readArray(QXmlStreamReader& xml, int depth)
{
    QVariantList list;
    while (xml.readNextStartElement())
        list.append(readValue(xml, depth + 1));
    return list;
}

QVariant readDict(QXmlStreamReader& xml, int depth)
{
    QVariantMap dict;
    while (xml.readNextStartElement()) {
        if (xml.name() != QLatin1String("key")) {
            xml.raiseError(QStringLiteral("expected a key in a dictionary, found <%1>").arg(xml.name()));
            return {};
        }
        // Leaves the reader at the key's end tag, so the next start element is its value.
        const QString key = xml.readElementText();
        if (!xml.readNextStartElement()) {
            // An error the reader already has, such as broken XML, keeps its own message.
            if (!xml.hasError())
                xml.raiseError(QStringLiteral("key %1 without a value").arg(key));
            return {};
        }
        // A repeated key replaces the earlier value.
        dict.insert(key, readValue(xml, depth + 1));
    }
    return dict;
}

// Reads the element the reader stands on, leaving it at that element's end; depth
// counts the containers from the outermost value (1) down to this one.
QVariant readValue(QXmlStreamReader& xml, int depth)
{
    const auto name = xml.name();
    if (name == QLatin1String("dict") || name == QLatin1String("array")) {
        // The outermost container has depth 1, so 64 nested ones are read and the 65th is refused.
        // Scalars are not checked, as they do not recurse.
        if (depth > PropertyListReader::maxDepth) {
            xml.raiseError(
                QStringLiteral("property list nested deeper than %1 levels").arg(PropertyListReader::maxDepth));
            return {};
        }
        return name == QLatin1String("dict") ? readDict(xml, depth) : readArray(xml, depth);
    }
    if (name == QLatin1String("string") || name == QLatin1String("date"))
        return xml.readElementText();
    if (name == QLatin1String("integer")) {
        const QString text = xml.readElementText().trimmed();
        bool ok = false;
        const qlonglong value = text.toLongLong(&ok);
        // Also reached by a number outside the range of qlonglong.
        if (!ok)
            xml.raiseError(QStringLiteral("bad integer %1").arg(text));
        return value;
    }
    if (name == QLatin1String("real"))
        return xml.readElementText().trimmed().toDouble();
    if (name == QLatin1String("true") || name == QLatin1String("false")) {
        // Taken before skipCurrentElement moves the reader, because name is only a view of its
        // current element.
        const bool value = name == QLatin1String("true");
        xml.skipCurrentElement();
        return value;
    }
    if (name == QLatin1String("data"))
        return QByteArray::fromBase64(xml.readElementText().toLatin1());
    xml.raiseError(QStringLiteral("unknown property list element <%1>").arg(name));
    return {};
}

} // namespace

PropertyListReader::Result PropertyListReader::read(const QByteArray& document)
{
    Result result;
    QXmlStreamReader xml(document);
    if (xml.readNextStartElement()) {
        if (xml.name() == QLatin1String("plist")) {
            if (xml.readNextStartElement())
                result.value = readValue(xml, 1);
        } else {
            result.value = readValue(xml, 1);
        }
    }
    if (xml.hasError()) {
        result.error = xml.errorString();
        result.value = QVariant();
    }
    return result;
}
