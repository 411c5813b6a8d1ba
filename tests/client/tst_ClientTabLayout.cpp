// The client tab's form at small sizes: the server address field shows a whole IPv4
// address, however narrow the window.

#include <QImage>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

#include "ClientTab.h"
#include "ClientTabFixture.h"

namespace {

// A one-line field scrolls its text when the cursor moves to an end it cannot show: the
// text fits when moving the cursor from the start to the end leaves the field as it was.
bool fieldShowsWhole(QLineEdit* field)
{
    field->setCursorPosition(0);
    const QImage start = field->grab().toImage();
    field->setCursorPosition(int(field->text().size()));
    const QImage end = field->grab().toImage();
    field->setCursorPosition(0);
    return !start.isNull() && start == end;
}

}

class tst_ClientTabLayout : public QObject {
    Q_OBJECT

    QTemporaryDir home;

private slots:
    void initTestCase()
    {
        QVERIFY(home.isValid());
        ClientTabFixture::isolateSettings(home);
    }

    void serverAddressShowsWhole_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addRow("smallest") << QSize();
        QTest::addRow("in a main window of 1280 by 800") << QSize(1260, 740);
    }

    void serverAddressShowsWhole()
    {
        QFETCH(QSize, size);
        ClientTab tab;
        tab.resize(size.isValid() ? size : tab.minimumSizeHint());
        tab.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tab));
        QLineEdit* field = tab.clientToServerIpAddress;
        // Unfocused, so that no blinking cursor is drawn.
        field->clearFocus();
        for (const QString& address : { QStringLiteral("255.255.255.255"), QStringLiteral("188.188.188.188") }) {
            field->setText(address);
            QVERIFY2(fieldShowsWhole(field),
                qPrintable(address + QLatin1String(" in a field of ") + QString::number(field->width())
                    + QLatin1String(" pixels")));
        }
    }
};

QTEST_MAIN(tst_ClientTabLayout)
#include "tst_ClientTabLayout.moc"
