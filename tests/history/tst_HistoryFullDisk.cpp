// A full disk: the store lives on a tmpfs of a few hundred KB, mounted in a mount
// namespace of the test's own (the test runs itself again under `unshare --mount`), and a
// filler file takes the room that is left. The store holds what the disk refuses, says so
// once with the system's reason, and writes all of it, in order, once the filler is gone,
// without being asked. A process that ends while the disk is full leaves the ends of its
// tests where they still fit; a test whose end is lost (its process killed) reads
// "interrupted" with the reason at the next open, also when that open meets the full disk.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QTest>
#include <QThread>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include "HistoryFixtures.h"
#include "HistoryStore.h"

using namespace HistoryFixtures;

namespace {

int failures = 0;

void check(bool condition, const char* what)
{
    if (!condition) {
        std::printf("FAIL: %s\n", what);
        std::fflush(stdout);
        ++failures;
    }
}

QString fillerPath(const QString& folder) { return folder + QStringLiteral("/filler"); }

// Takes all the room of the tmpfs but `leave` bytes.
bool fillTheDisk(const QString& folder, off_t leave)
{
    const QByteArray name = QFile::encodeName(fillerPath(folder));
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0)
        return false;
    static const QByteArray block(4096, 'f');
    off_t size = 0;
    ssize_t n = 0;
    while ((n = ::write(fd, block.constData(), std::size_t(block.size()))) > 0)
        size += n;
    const bool full = n < 0 && errno == ENOSPC;
    if (full && leave > 0)
        ::ftruncate(fd, size > leave ? size - leave : 0);
    ::close(fd);
    return full;
}

// Intervals with long texts, so that a few dozen need more room than a full disk has.
ResultRecord longInterval(int n)
{
    ResultRecord r = clientInterval(n);
    r.startTime = QString::number(n);
    r.lostTotalDataGrams = QString(300, u'x');
    return r;
}

ResultRecord summaryRecord()
{
    ResultRecord r = clientInterval(99);
    r.typeName = QStringLiteral("receiver");
    return r;
}

bool intervalsInOrder(const std::vector<ResultRecord>& stored, std::size_t count)
{
    if (stored.size() != count)
        return false;
    for (std::size_t i = 0; i < stored.size(); ++i) {
        if (stored[i].startTime != QString::number(i))
            return false;
    }
    return true;
}

// Waits for `done` with the event loop running; the store retries on its own.
template <typename Done> bool waitFor(Done done, int timeoutMs = 20000)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(50);
    }
    return true;
}

// A test with five committed intervals, then a full disk, then 40 more and its end.
qint64 storeUntilTheDiskIsFull(HistoryStore& store, const QString& folder, off_t leave, int more = 40)
{
    const qint64 id = store.beginClientTest(udpStart(QStringLiteral("full disk")));
    for (int i = 0; i < 5; ++i)
        store.appendInterval(id, longInterval(i));
    check(store.flush(10000), "the first intervals are written");
    check(fillTheDisk(folder, leave), "the filler fills the disk");
    for (int i = 5; i < 5 + more; ++i)
        store.appendInterval(id, longInterval(i));
    store.finishTest(id, HistoryOutcome::finished, QString(), { summaryRecord() });
    check(!store.flush(10000), "flush says that the disk refused the end of the test");
    check(store.isWaitingForRoom() && !store.isWriting(), "the store waits for room");
    return id;
}

// The disk fills and empties again while the process lives: nothing is lost.
int roomComesBack(const QString& folder)
{
    const QString path = folder + QStringLiteral("/history.sqlite");
    HistoryStore store(path);
    const qint64 id = storeUntilTheDiskIsFull(store, folder, 0);
    const qint64 other = store.beginClientTest(udpStart(QStringLiteral("after")));
    store.appendInterval(other, longInterval(0));
    store.finishTest(other, HistoryOutcome::failed, QStringLiteral("unable to connect"), {});
    check(!store.flush(10000), "the later test is held too");

    const QStringList notices = store.takeNotices();
    std::printf("notices: %s\n", qPrintable(notices.join(u'|')));
    check(notices.size() == 1, "one notice");
    check(notices.value(0).startsWith(
              QStringLiteral("The test history cannot be saved (%1: No space left on device).").arg(path)),
        "the notice names the file and the system's reason");
    // Until there is room the store shows what was committed.
    check(store.test(id) && store.test(id)->outcome == HistoryOutcome::running, "the test reads running meanwhile");
    check(intervalsInOrder(store.intervals(id), 5), "the committed intervals are there meanwhile");
    check(!store.flush(3000) && store.takeNotices().isEmpty(), "trying again says nothing new");

    // Room again: no call of the store is needed for the held writes to go out.
    check(QFile::remove(fillerPath(folder)), "the filler goes");
    check(waitFor([&] { return store.test(id) && store.test(id)->outcome == HistoryOutcome::finished; }),
        "the test is finished once there is room");
    const auto test = store.test(id);
    check(intervalsInOrder(store.intervals(id), 45), "every interval is stored, in order");
    const auto summaries = store.summaries(id);
    check(summaries.size() == 1 && summaries.front().startTime == summaryRecord().startTime
            && summaries.front().typeName == summaryRecord().typeName,
        "the summary is stored");
    check(test && test->summaryBytes == std::optional<double>(double(summaryRecord().sentBytes)),
        "the list shows the summary's bytes");
    check(test && test->endTime.has_value(), "the test has its end time");
    const auto later = store.test(other);
    check(later && later->outcome == HistoryOutcome::failed && later->failureText == u"unable to connect"_qs
            && store.intervals(other).size() == 1,
        "the test begun while the disk was full is stored as it ended");
    check(store.isWriting() && !store.isWaitingForRoom(), "the store writes again");
    check(waitFor([&] { return store.takeNotices().contains(u"The test history is saved again."_qs); }, 5000),
        "the user hears that it is saved again");
    return failures ? 1 : 0;
}

// The process ends while the disk is still full. The refused batch took some of the
// room that was left, enough for the test's end without its held intervals.
int endsAtExit(const QString& folder)
{
    const QString path = folder + QStringLiteral("/history.sqlite");
    qint64 id = 0;
    {
        HistoryStore store(path);
        id = storeUntilTheDiskIsFull(store, folder, 64 * 1024, 500);
        check(store.test(id)->outcome == HistoryOutcome::running, "the end is held");
    }
    const HistoryStore reopened(path);
    const auto test = reopened.test(id);
    check(test && test->outcome == HistoryOutcome::finished, "the test is finished at the next open");
    check(test && test->failureText.isEmpty(), "without a failure text");
    check(reopened.summaries(id).size() == 1, "with its summary");
    check(intervalsInOrder(reopened.intervals(id), 5), "and the intervals committed before the disk filled");
    return failures ? 1 : 0;
}

// The grandchild: stores until the end of its test is held, says so, and waits to be killed.
int storeThenWait(const QString& folder)
{
    HistoryStore store(folder + QStringLiteral("/history.sqlite"));
    const qint64 id = storeUntilTheDiskIsFull(store, folder, 0);
    std::printf("held %lld\n", static_cast<long long>(id));
    std::fflush(stdout);
    QThread::sleep(120);
    return 1;
}

// A process is killed while the disk holds back the end of its test; the next open
// meets the disk still full, then room.
int killedWhileFull(const QString& folder)
{
    QProcess holder;
    holder.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    holder.start(QCoreApplication::applicationFilePath(), { QStringLiteral("--store-then-wait"), folder });
    QByteArray output;
    const bool held = holder.waitForStarted(10000)
        && waitFor(
            [&] {
                output += holder.readAllStandardOutput();
                return output.contains("held ") || holder.state() == QProcess::NotRunning;
            },
            60000)
        && output.contains("held ");
    std::printf("%s", output.constData());
    check(held, "the end of the test is held");
    holder.kill();
    holder.waitForFinished(10000);
    if (!held)
        return 1;
    const qint64 id = output.mid(output.indexOf("held ") + 5).trimmed().split('\n').value(0).toLongLong();

    HistoryStore next(folder + QStringLiteral("/history.sqlite"));
    check(next.test(id).has_value(), "the test is there");
    check(QFile::remove(fillerPath(folder)), "the filler goes");
    check(waitFor([&] { return next.test(id) && next.test(id)->outcome == HistoryOutcome::interrupted; }),
        "the test is marked interrupted once there is room");
    const auto test = next.test(id);
    check(test && test->failureText == HistoryStore::interruptedReason(), "with the reason");
    check(test && !test->endTime, "without an end time");
    check(intervalsInOrder(next.intervals(id), 5) && next.summaries(id).empty(), "with what was committed");
    double bytes = 0;
    for (int i = 0; i < 5; ++i)
        bytes += double(longInterval(i).sentBytes);
    check(test && test->summaryBytes && qAbs(*test->summaryBytes - bytes) < 1e-6 * bytes,
        "the list shows the bytes of its intervals");
    return failures ? 1 : 0;
}

// Runs inside the new mount namespace: the mount is gone when this process ends.
int onAFullDisk(const QString& mode, const QString& folder)
{
    if (::mount("tmpfs", folder.toLocal8Bit().constData(), "tmpfs", 0, "size=320k") != 0) {
        std::printf("no tmpfs: %s\n", std::strerror(errno));
        return 77;
    }
    std::printf("mounted\n");
    std::fflush(stdout);
    if (mode == u"room")
        return roomComesBack(folder);
    if (mode == u"exit")
        return endsAtExit(folder);
    return killedWhileFull(folder);
}

}

class tst_HistoryFullDisk : public QObject {
    Q_OBJECT
private slots:
    void aFullDiskHoldsWritesUntilThereIsRoom_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addRow("room comes back while the process lives") << QStringLiteral("room");
        QTest::addRow("the process ends while the disk is full") << QStringLiteral("exit");
        QTest::addRow("the process is killed while the disk is full") << QStringLiteral("killed");
    }

    void aFullDiskHoldsWritesUntilThereIsRoom()
    {
        QFETCH(QString, mode);
        const QString folder = freshFolder(QStringLiteral("fulldisk-") + mode);
        QProcess child;
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QStringLiteral("unshare"),
            { QStringLiteral("--mount"), QStringLiteral("--propagation"), QStringLiteral("private"),
                QCoreApplication::applicationFilePath(), QStringLiteral("--full-disk"), mode, folder });
        if (!child.waitForStarted())
            QSKIP("unshare cannot be run here");
        QVERIFY(child.waitForFinished(150000));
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
    if (argc == 4 && qstrcmp(argv[1], "--full-disk") == 0)
        return onAFullDisk(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    if (argc == 3 && qstrcmp(argv[1], "--store-then-wait") == 0)
        return storeThenWait(QString::fromLocal8Bit(argv[2]));
    tst_HistoryFullDisk test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_HistoryFullDisk.moc"
