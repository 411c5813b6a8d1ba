// A full disk: the store lives on a tmpfs of a few hundred KB, mounted in a mount
// namespace of the test's own (the test runs itself again under `unshare --mount`).
// The store stops writing, says once that history cannot be saved, and every call
// goes on working; what was committed before stays readable.
#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <sys/mount.h>

#include "HistoryFixtures.h"
#include "HistoryStore.h"

using namespace HistoryFixtures;

namespace {

int failures = 0;

void check(bool condition, const char* what)
{
    if (!condition) {
        std::printf("FAIL: %s\n", what);
        ++failures;
    }
}

// Runs inside the new mount namespace: the mount is gone when this process ends.
int fillTheDisk(const QString& folder)
{
    if (::mount("tmpfs", folder.toLocal8Bit().constData(), "tmpfs", 0, "size=320k") != 0) {
        std::printf("no tmpfs: %s\n", std::strerror(errno));
        return 77;
    }
    std::printf("mounted\n");
    HistoryStore store(folder + QStringLiteral("/history.sqlite"));
    check(store.isWriting(), "the empty store on the tmpfs is writable");
    const qint64 id = store.beginClientTest(udpStart(QStringLiteral("fills the disk")));
    int handed = 0;
    // Long texts fill the 320 KB within a few thousand intervals.
    PerfResult r = clientInterval(1);
    r.lostTotalDataGrams = QString(300, u'x');
    while (store.isWriting() && handed < 100000) {
        for (int i = 0; i < 100; ++i, ++handed) {
            r.startTime = QString::number(handed);
            store.appendInterval(id, r);
        }
        store.flush(10000);
    }
    check(!store.isWriting(), "writing stopped on the full disk");
    QCoreApplication::processEvents(); // the worker's notice arrives through the event loop
    const QStringList notices = store.takeNotices();
    check(notices.size() == 1, "exactly one notice");
    check(notices.value(0).contains(QStringLiteral("history cannot be saved")), "the notice says so");
    std::printf("notice: %s\n", qPrintable(notices.value(0)));

    // The caller's test goes on: every call is accepted, nothing more is written.
    for (int i = 0; i < 500; ++i)
        store.appendInterval(id, r);
    store.finishTest(id, HistoryOutcome::finished, QString(), { clientInterval(2) });
    const qint64 next = store.beginClientTest(udpStart(QStringLiteral("after")));
    check(next > id, "new tests still get ids");
    store.appendInterval(next, r);
    store.deleteTest(next);
    check(!store.flush(1000), "flush reports that nothing is written");
    QCoreApplication::processEvents();
    check(store.takeNotices().isEmpty(), "the notice is not repeated");

    // What was committed before the disk filled is still there.
    const auto stored = store.intervals(id);
    check(!stored.empty() && int(stored.size()) < handed, "the committed intervals are kept");
    for (std::size_t i = 0; i < stored.size(); ++i) {
        if (stored[i].startTime != QString::number(i)) {
            check(false, "the kept intervals are the first ones, in order");
            break;
        }
    }
    check(store.test(id).has_value() && store.test(id)->outcome == HistoryOutcome::running,
        "the test row is kept as it was");
    std::printf("%zu of %d intervals stored\n", stored.size(), handed);
    return failures ? 1 : 0;
}

}

class tst_HistoryFullDisk : public QObject {
    Q_OBJECT
private slots:
    void aFullDiskStopsWritingWithOneNoticeAndNoFailure()
    {
        const QString folder = freshFolder(QStringLiteral("fulldisk"));
        QProcess child;
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QStringLiteral("unshare"),
            { QStringLiteral("--mount"), QStringLiteral("--propagation"), QStringLiteral("private"),
                QCoreApplication::applicationFilePath(), QStringLiteral("--fill-the-disk"), folder });
        if (!child.waitForStarted())
            QSKIP("unshare cannot be run here");
        QVERIFY(child.waitForFinished(120000));
        const QByteArray output = child.readAll();
        qInfo("%s", output.constData());
        if (!output.contains("mounted\n"))
            QSKIP("no mount namespace with a tmpfs can be made here");
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
        // The tmpfs was the child's alone: nothing is left in the folder out here.
        QVERIFY(QDir(folder).entryList(QDir::Files).isEmpty());
    }
};

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc == 3 && qstrcmp(argv[1], "--fill-the-disk") == 0)
        return fillTheDisk(QString::fromLocal8Bit(argv[2]));
    tst_HistoryFullDisk test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_HistoryFullDisk.moc"
