#include <QtTest>

#include "PropertyListReader.h"

class TestPropertyListReader : public QObject {
    Q_OBJECT

private slots:
    // The document as system_profiler prints it: declaration, doctype, <plist>, every
    // kind of value.
    void readsEveryKindOfValue()
    {
        const auto result = PropertyListReader::read(
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
            "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
            "<plist version=\"1.0\">\n<dict>\n"
            "\t<key>name</key>\t<string>Wi-Fi \xc3\xa9</string>\n"
            "\t<key>when</key><date>2024-05-01T10:00:00Z</date>\n"
            "\t<key>order</key><integer> -12 </integer>\n"
            "\t<key>big</key><integer>9007199254740993</integer>\n"
            "\t<key>ratio</key><real>2.5</real>\n"
            "\t<key>on</key><true/>\n"
            "\t<key>off</key><false/>\n"
            "\t<key>bytes</key><data>aGVs\nbG8=</data>\n"
            "\t<key>empty</key><array/>\n"
            "\t<key>list</key><array><string>a</string><dict><key>k</key><integer>1</integer></dict></array>\n"
            "</dict>\n</plist>\n");
        QVERIFY2(!result.error, qPrintable(result.error.value_or(QString())));
        QCOMPARE(result.value.typeId(), QMetaType::QVariantMap);
        const QVariantMap dict = result.value.toMap();
        QCOMPARE(dict.size(), 10);
        QCOMPARE(dict[QStringLiteral("name")], QVariant(QStringLiteral("Wi-Fi \u00e9")));
        QCOMPARE(dict[QStringLiteral("when")], QVariant(QStringLiteral("2024-05-01T10:00:00Z")));
        QCOMPARE(dict[QStringLiteral("order")], QVariant(qlonglong(-12)));
        QCOMPARE(dict[QStringLiteral("big")], QVariant(qlonglong(9007199254740993LL))); // not through a double
        QCOMPARE(dict[QStringLiteral("ratio")], QVariant(2.5));
        QCOMPARE(dict[QStringLiteral("on")], QVariant(true));
        QCOMPARE(dict[QStringLiteral("off")], QVariant(false));
        QCOMPARE(dict[QStringLiteral("bytes")], QVariant(QByteArray("hello")));
        QCOMPARE(dict[QStringLiteral("empty")], QVariant(QVariantList()));
        const QVariantList list = dict[QStringLiteral("list")].toList();
        QCOMPARE(list.size(), 2);
        QCOMPARE(list[0], QVariant(QStringLiteral("a")));
        QCOMPARE(list[1].toMap(), (QVariantMap { { QStringLiteral("k"), qlonglong(1) } }));
    }

    void outerElement_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<QVariant>("expected");
        QTest::addRow("value without <plist> around it")
            << QByteArray("<array><string>x</string></array>") << QVariant(QVariantList { QStringLiteral("x") });
        QTest::addRow("empty <plist> holds no value") << QByteArray("<plist version=\"1.0\"/>") << QVariant();
        QTest::addRow("a lone string") << QByteArray("<plist><string>only</string></plist>")
                                       << QVariant(QStringLiteral("only"));
    }

    void outerElement()
    {
        QFETCH(QByteArray, document);
        QFETCH(QVariant, expected);
        const auto result = PropertyListReader::read(document);
        QVERIFY2(!result.error, qPrintable(result.error.value_or(QString())));
        QCOMPARE(result.value, expected);
    }

    // A refused document gives its reason and no value at all, not the part read so far.
    void refusesBrokenDocuments_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<QString>("reason"); // the reader's own text; empty where the XML parser speaks
        QTest::addRow("empty") << QByteArray() << QString();
        QTest::addRow("not XML") << QByteArray("system_profiler: command not found\n") << QString();
        QTest::addRow("cut short") << QByteArray("<plist><array><dict><key>_items</key><array><dict><key>na")
                                   << QString();
        QTest::addRow("mismatched end tag") << QByteArray("<plist><array><string>a</array></plist>") << QString();
        QTest::addRow("value where a key belongs") << QByteArray("<plist><dict><string>a</string></dict></plist>")
                                                   << QStringLiteral("expected a key in a dictionary, found <string>");
        QTest::addRow("key without value") << QByteArray("<plist><array><dict><key>_items</key></dict></array></plist>")
                                           << QStringLiteral("key _items without a value");
        QTest::addRow("bad integer") << QByteArray("<plist><array><integer>12x</integer></array></plist>")
                                     << QStringLiteral("bad integer 12x");
        QTest::addRow("unknown element") << QByteArray("<plist><array><uid>3</uid></array></plist>")
                                         << QStringLiteral("unknown property list element <uid>");
    }

    void refusesBrokenDocuments()
    {
        QFETCH(QByteArray, document);
        QFETCH(QString, reason);
        const auto result = PropertyListReader::read(document);
        QVERIFY(result.error);
        QVERIFY(!result.error->isEmpty());
        if (!reason.isEmpty())
            QCOMPARE(*result.error, reason);
        QVERIFY(!result.value.isValid());
    }

    // The reader recurses per container: a deep document is refused as a whole before it
    // can exhaust the stack. Arrays and dictionaries count alike, from the outermost value.
    void nestingIsBounded_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<int>("levels");
        QTest::addColumn<bool>("readable");
        const auto arrays = [](int n) -> QByteArray {
            return "<plist>" + QByteArray("<array>").repeated(n) + QByteArray("</array>").repeated(n) + "</plist>";
        };
        const auto dicts = [](int n) -> QByteArray {
            return QByteArray("<dict><key>k</key>").repeated(n - 1) + "<dict/>" + QByteArray("</dict>").repeated(n - 1);
        };
        QTest::addRow("64 arrays are read") << arrays(64) << 64 << true;
        QTest::addRow("65 arrays are refused") << arrays(65) << 65 << false;
        QTest::addRow("64 dictionaries are read") << dicts(64) << 64 << true;
        QTest::addRow("65 dictionaries are refused") << dicts(65) << 65 << false;
        QTest::addRow("100,000 arrays are refused") << arrays(100000) << 100000 << false;
    }

    void nestingIsBounded()
    {
        QFETCH(QByteArray, document);
        QFETCH(int, levels);
        QFETCH(bool, readable);
        const auto result = PropertyListReader::read(document);
        if (!readable) {
            QCOMPARE(
                result.error, std::optional<QString>(QStringLiteral("property list nested deeper than 64 levels")));
            QVERIFY(!result.value.isValid());
            return;
        }
        QVERIFY2(!result.error, qPrintable(result.error.value_or(QString())));
        int depth = 0;
        for (QVariant value = result.value; value.isValid(); ++depth) {
            if (value.typeId() == QMetaType::QVariantList)
                value = value.toList().value(0);
            else
                value = value.toMap().value(QStringLiteral("k"));
        }
        QCOMPARE(depth, levels);
    }
};

QTEST_GUILESS_MAIN(TestPropertyListReader)
#include "tst_PropertyListReader.moc"
