/*
 * Runs an iperf3 server as a child process for tests and reads port and process state from the
 * Linux /proc files. Starting the server stops an earlier one, settles on a port, launches the
 * program and then polls the kernel's socket tables until the port shows up as listening. The
 * waiting functions poll the same tables. Failures are reported through return values, and the
 * server also leaves a text in its error member.
 */
#include "Iperf3TestServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

namespace TestSupport {

// Binding to port 0 makes the kernel choose an unused loopback port, which getsockname reads back.
// The socket is closed before returning, so the number is not reserved. Returns 0 on failure.
quint16 freeTcpPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return 0;
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    quint16 port = 0;
    socklen_t length = sizeof(address);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

// The port is matched as four upper-case hex digits with the colon in front: 80 becomes ":0050"
// and 5201 becomes ":1451". A pid above 0 selects the tables of that process's network namespace;
// it does not check that the process owns the socket.
bool isListening(quint16 port, qint64 pid)
{
    // Lines: "sl local_address rem_address st ...", the local address as HEXADDR:HEXPORT,
    // state 0A = LISTEN.
    const QByteArray wanted = ':' + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    const QString net = pid > 0 ? QStringLiteral("/proc/%1/net/").arg(pid) : QStringLiteral("/proc/net/");
    for (const char* table : { "tcp", "tcp6" }) {
        QFile file(net + QLatin1String(table));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        // The first line holds the column titles.
        file.readLine();
        while (!file.atEnd()) {
            const QList<QByteArray> fields = file.readLine().simplified().split(' ');
            if (fields.size() < 4)
                continue;
            const QByteArray& local = fields.at(1);
            if (local.endsWith(wanted) && fields.at(3) == "0A")
                return true;
        }
    }
    return false;
}

namespace {
    // The state is tested before the deadline, so a timeout of 0 still gets one check. Events are
    // processed between checks so that objects living in this thread can make progress.
    bool waitFor(bool listening, quint16 port, int timeoutMs)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (isListening(port) != listening) {
            if (deadline.hasExpired())
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::msleep(20);
        }
        return true;
    }
}

bool waitUntilListening(quint16 port, int timeoutMs) { return waitFor(true, port, timeoutMs); }

bool waitUntilNotListening(quint16 port, int timeoutMs) { return waitFor(false, port, timeoutMs); }

// Output is appended to what the caller passes in, and is collected on failure too. An early exit
// of the process ends the wait before the timeout.
bool waitUntilProcessListens(QProcess& process, quint16 port, QByteArray& output, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    bool listening = false;
    while (!deadline.hasExpired()) {
        output += process.readAll();
        if (process.state() == QProcess::NotRunning)
            break;
        listening = isListening(port, process.processId());
        if (listening)
            break;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(20);
    }
    // Picks up what arrived after the last read in the loop, such as the final message of a
    // process that exited.
    output += process.readAll();
    return listening && process.state() == QProcess::Running;
}

QStringList hostsFileAddresses(const QString& name)
{
    QFile hosts(QStringLiteral("/etc/hosts"));
    if (!hosts.open(QIODevice::ReadOnly))
        return {};
    QStringList addresses;
    while (!hosts.atEnd()) {
        QString line = QString::fromLocal8Bit(hosts.readLine());
        line.truncate(line.indexOf(u'#') < 0 ? line.size() : line.indexOf(u'#'));
        const QStringList words = line.simplified().split(u' ', Qt::SkipEmptyParts);
        if (words.size() > 1 && words.mid(1).contains(name, Qt::CaseInsensitive))
            addresses << words.first();
    }
    return addresses;
}

// Signal 0 delivers nothing and only tests whether the pid can be signalled. A zombie still passes
// that test, so its state letter is checked as well.
bool processAlive(qint64 pid)
{
    if (pid <= 0 || ::kill(pid_t(pid), 0) != 0)
        return false;
    QFile status(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    // "pid (comm) S ...": the state letter follows the last ')'.
    const QByteArray text = status.readAll();
    const qsizetype close = text.lastIndexOf(')');
    // In "42 (a b) Z 1" the last ')' is at index 7 and the state at 9, so the result is false.
    // Text too short to hold a state counts as alive.
    return close < 0 || close + 2 >= text.size() || text.at(close + 2) != 'Z';
}

// Finds direct children only, by comparing the parent pid of each numeric /proc entry. A process
// that ends during the scan is skipped.
QList<qint64> childProcessIds(qint64 pid)
{
    QList<qint64> children;
    QDir proc(QStringLiteral("/proc"));
    for (const QString& entry : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool isPid = false;
        const qint64 candidate = entry.toLongLong(&isPid);
        if (!isPid)
            continue;
        QFile status(proc.filePath(entry + QStringLiteral("/stat")));
        if (!status.open(QIODevice::ReadOnly))
            continue;
        // "pid (comm) state ppid ...": the parent follows the state letter after the last ')'.
        const QByteArray text = status.readAll();
        // "42 (a b) S 7" leaves "S 7", so field 1 is the parent. Cutting at the last ')' keeps
        // spaces in the program name from shifting the fields.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields.at(1).toLongLong() == pid)
            children << candidate;
    }
    return children;
}

QStringList processArguments(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (pid <= 0 || !file.open(QIODevice::ReadOnly))
        return {};
    QByteArray text = file.readAll();
    // Arguments end in a NUL byte; without dropping the last one, split would add an empty
    // argument. Empty arguments in the middle survive.
    if (text.endsWith('\0'))
        text.chop(1);
    QStringList arguments;
    for (const QByteArray& word : text.split('\0'))
        arguments << QString::fromLocal8Bit(word);
    // Splitting empty text gives one empty word, so this case, as with a zombie, is turned into an
    // empty list.
    return text.isEmpty() ? QStringList() : arguments;
}

Iperf3TestServer::~Iperf3TestServer() { stop(); }

bool Iperf3TestServer::start(quint16 port, const QStringList& extraArguments, const QString& bindAddress)
{
    stop();
    const QString program = QStandardPaths::findExecutable(QStringLiteral("iperf3"));
    if (program.isEmpty()) {
        error = QStringLiteral("iperf3 is not installed");
        return false;
    }
    serverPort = port ? port : freeTcpPort();
    if (!serverPort) {
        error = QStringLiteral("no free port");
        return false;
    }
    process = new QProcess;
    // Error output joins standard output, so the readAll below can put the server's own complaint
    // into error.
    process->setProcessChannelMode(QProcess::MergedChannels);
    process->start(program,
        QStringList {
            QStringLiteral("-s"), QStringLiteral("-p"), QString::number(serverPort), QStringLiteral("-B"), bindAddress }
            + extraArguments);
    if (!process->waitForStarted(5000)) {
        error = QStringLiteral("iperf3 did not start: ") + process->errorString();
        stop();
        return false;
    }
    QDeadlineTimer deadline(5000);
    while (!isListening(serverPort)) {
        if (process->state() != QProcess::Running || deadline.hasExpired()) {
            // Gives an exiting server a moment to deliver its last output. The text must be read
            // before stop() deletes the process.
            process->waitForFinished(100);
            error = QStringLiteral("iperf3 does not listen on port %1: ").arg(serverPort)
                + QString::fromUtf8(process->readAll());
            stop();
            return false;
        }
        // Paces the polling and lets QProcess notice output or an exit without a running event
        // loop.
        process->waitForReadyRead(20);
    }
    return true;
}

void Iperf3TestServer::stop()
{
    if (!process)
        return;
    // A process suspended by SIGSTOP would not act on SIGTERM until resumed, hence SIGCONT first.
    // SIGKILL follows if it has not ended after 3 seconds.
    if (process->state() != QProcess::NotRunning) {
        ::kill(pid_t(process->processId()), SIGCONT);
        process->terminate();
        if (!process->waitForFinished(3000)) {
            process->kill();
            process->waitForFinished(3000);
        }
    }
    delete process;
    // The null pointer makes repeated calls harmless, including the one from the destructor.
    process = nullptr;
}

qint64 Iperf3TestServer::pid() const { return process ? process->processId() : 0; }

// Reading consumes the data, so a second call returns only what has arrived since.
QByteArray Iperf3TestServer::output() const { return process ? process->readAll() : QByteArray(); }

}
