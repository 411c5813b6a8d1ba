#include <optional>
#include <sstream>

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMainWindow>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include "AppSupport.h"
#include "Application.h"
#include "MainView.h"
#include "SettingsStore.h"

// The launch steps in this process: installing the tool and the termination path
// through the last window, which ends this instance's own copies of the tool only.

namespace {

QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

ino_t inodeOf(const QString& path)
{
    struct stat info { };
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
}

/// The tool at the path running a server on 127.0.0.1 at a free port, as a server
/// run leaves it; nullptr when it did not stay up. It inherits this process's
/// environment, so after launch it carries this instance's marker.
std::unique_ptr<QProcess> startToolServer(const QString& path, const QProcessEnvironment& environment)
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost))
        return nullptr;
    const QString port = QString::number(probe.serverPort());
    probe.close();
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(environment);
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->start(path,
        { QStringLiteral("./iperf3"), QStringLiteral("-s"), QStringLiteral("-B"), QStringLiteral("127.0.0.1"),
            QStringLiteral("-p"), port });
    if (!process->waitForStarted(5000) || process->waitForFinished(500))
        return nullptr;
    return process;
}

enum class Before { NoFolder, IdenticalCopy, OtherFile, RunningCopy };

}

Q_DECLARE_METATYPE(Before)

class tst_Application : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void shippedToolIsTheBuildsTool();
    void installReplacesTarget_data();
    void installReplacesTarget();
    void installFailureIsLoggedAndLaunchGoesOn();
    void targetLeadingToShippedCopyIsLeftInPlace();
    void loggingKeepsAtMostSevenFiles();
    void lastWindowClosedQuitsAndEndsOwnToolCopies();
    void launchDrawsTheWindowBeforeTheRest();

private:
    QString log() const { return QString::fromStdString(captured.str()); }

    QTemporaryDir home;
    std::ostringstream captured;
};

void tst_Application::initTestCase()
{
    QVERIFY(home.isValid());
    // Before anything asks for the application-support folder (it is computed once).
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath(QStringLiteral("data"))));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral("config"))));
    QCOMPARE(AppSupport::supportFolderPath(), home.filePath(QStringLiteral("data/Lumetra")));
    // The server tab of the main window serves on a free port; with no system bus
    // nothing is advertised on the host's network.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent");
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    SettingsStore::shared()->setObject(QString::number(probe.serverPort()), QStringLiteral("serverPort"));
}

void tst_Application::init()
{
    captured.str({});
    auto logger = std::make_shared<spdlog::logger>("test", std::make_shared<spdlog::sinks::ostream_sink_st>(captured));
    logger->set_pattern("%v");
    spdlog::set_default_logger(logger);
}

void tst_Application::cleanup() { AppSupport::setToolPath(QString()); }

void tst_Application::shippedToolIsTheBuildsTool()
{
    // In the build tree the tool lies beside the executables.
    QCOMPARE(QFileInfo(Application::iPerfResourcePath()).canonicalFilePath(),
        QFileInfo(QStringLiteral(LUMETRA_TOOL_PATH)).canonicalFilePath());
}

void tst_Application::installReplacesTarget_data()
{
    QTest::addColumn<Before>("before");
    QTest::addRow("missing folder is made with its parents") << Before::NoFolder;
    QTest::addRow("identical copy is replaced all the same") << Before::IdenticalCopy;
    QTest::addRow("other file is replaced") << Before::OtherFile;
    QTest::addRow("copy that is running is replaced") << Before::RunningCopy;
}

void tst_Application::installReplacesTarget()
{
    QFETCH(Before, before);
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("a/b/c"));
    const QString target = folder + QStringLiteral("/mac-native-iperf");
    const QString source = Application::iPerfResourcePath();
    QVERIFY(!source.isEmpty());

    std::unique_ptr<QProcess> running;
    if (before != Before::NoFolder)
        QVERIFY(QDir().mkpath(folder));
    if (before == Before::IdenticalCopy)
        QVERIFY(QFile::copy(source, target));
    if (before == Before::OtherFile) {
        QFile other(target);
        QVERIFY(other.open(QIODevice::WriteOnly));
        other.write("not the tool");
        other.close();
        QVERIFY(other.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
    }
    if (before == Before::RunningCopy) {
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(QFile::copy(source, target));
        running = startToolServer(target, QProcessEnvironment::systemEnvironment());
        QVERIFY(running);
    }
    // A second name for the old file keeps its inode in use, so a replacement shows as a
    // new inode (a freed one would be handed out again at once).
    const QString oldFile = dir.filePath(QStringLiteral("old"));
    if (QFile::exists(target))
        QCOMPARE(::link(QFile::encodeName(target).constData(), QFile::encodeName(oldFile).constData()), 0);
    const ino_t oldInode = inodeOf(target);

    AppSupport::setToolPath(target);
    Application delegate;
    delegate.installTool();

    QCOMPARE(contents(target), contents(source));
    QCOMPARE(QFileInfo(target).permissions(), QFileInfo(source).permissions());
    QVERIFY(QFileInfo(target).isExecutable());
    if (oldInode != 0)
        QVERIFY2(inodeOf(target) != oldInode, "the file in place was kept instead of replaced");
    QCOMPARE(log(), QStringLiteral("LMTBaseModel: iPerf Executable Path is %1\n").arg(target));
    if (running) {
        QCOMPARE(running->state(), QProcess::Running);
        running->kill();
        running->waitForFinished(5000);
    }
}

void tst_Application::installFailureIsLoggedAndLaunchGoesOn()
{
    QTemporaryDir dir;
    // A file where a parent folder has to be: neither the folder nor the copy can be made.
    QFile blocker(dir.filePath(QStringLiteral("blocker")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString target = dir.filePath(QStringLiteral("blocker/Lumetra/mac-native-iperf"));

    AppSupport::setToolPath(target);
    Application delegate;
    delegate.installTool();

    const QStringList lines = log().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 4);
    QVERIFY2(lines.at(0).startsWith(QLatin1String("Application Support //maclumetra folder not created :"))
            && lines.at(0).endsWith(QLatin1Char(' ')) && lines.at(0).size() > 55,
        qPrintable(lines.at(0)));
    QCOMPARE(lines.at(1), QStringLiteral("LMTBaseModel: iPerf Executable Path is %1").arg(target));
    QVERIFY2(lines.at(2).startsWith(QLatin1String("LMTBaseModel: can't copy iPerf executable file at above path.."))
            && lines.at(2).endsWith(QLatin1Char('.')),
        qPrintable(lines.at(2)));
    QVERIFY(!QFile::exists(target));
    // Tests still run: with the shipped tool, where it lies.
    QCOMPARE(AppSupport::toolPath(), Application::iPerfResourcePath());
    QCOMPARE(lines.at(3),
        QStringLiteral("LMTBaseModel: the tool runs from where it was shipped: %1")
            .arg(Application::iPerfResourcePath()));
}

void tst_Application::targetLeadingToShippedCopyIsLeftInPlace()
{
    // Were the target the shipped copy itself, removing it first would lose the tool.
    // A link that leads there shows the same decision without risking the build's tool.
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("mac-native-iperf"));
    QVERIFY(QFile::link(Application::iPerfResourcePath(), target));

    AppSupport::setToolPath(target);
    Application delegate;
    delegate.installTool();

    QVERIFY(QFileInfo(target).isSymLink());
    QVERIFY(QFileInfo(Application::iPerfResourcePath()).isExecutable());
}

void tst_Application::loggingKeepsAtMostSevenFiles()
{
    // Files of earlier launches on days far apart, as a user who starts the
    // application now and then leaves them.
    const QString folder = AppSupport::supportFolderPath();
    QVERIFY(QDir().mkpath(folder));
    QStringList old;
    for (int i = 0; i < 9; ++i)
        old << QStringLiteral("lumetra_%1.log").arg(QDate(2024, 1, 1).addDays(i * 10).toString(Qt::ISODate));
    for (const QString& name : old) {
        QFile file(folder + QLatin1Char('/') + name);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    QFile unrelated(folder + QStringLiteral("/notes.txt"));
    QVERIFY(unrelated.open(QIODevice::WriteOnly));
    unrelated.close();

    Application delegate;
    delegate.setupLogging();
    spdlog::default_logger()->flush();

    const QString today = QStringLiteral("lumetra_%1.log").arg(QDate::currentDate().toString(Qt::ISODate));
    const QStringList expected = QStringList(old.mid(3)) << today;
    QCOMPARE(QDir(folder).entryList({ QStringLiteral("lumetra_*.log") }, QDir::Files, QDir::Name), expected);
    QVERIFY(unrelated.exists());
    QVERIFY(QString::fromUtf8(contents(folder + QLatin1Char('/') + today))
                .contains(QLatin1String("Starting Mac Lumetra Version")));
}

void tst_Application::lastWindowClosedQuitsAndEndsOwnToolCopies()
{
    // A copy of another instance that still runs: this test's parent stands for it.
    const QByteArray parent = QByteArray::number(qint64(::getppid()));
    QFile parentStat(QStringLiteral("/proc/%1/stat").arg(::getppid()));
    QVERIFY(parentStat.open(QIODevice::ReadOnly));
    const QByteArray stat = parentStat.readAll();
    const QByteArray pidNamespace = QFile::symLinkTarget(QStringLiteral("/proc/self/ns/pid"))
                                        .section(QLatin1Char('['), 1)
                                        .section(QLatin1Char(']'), 0, 0)
                                        .toLatin1();
    QProcessEnvironment otherInstance = QProcessEnvironment::systemEnvironment();
    otherInstance.insert(QStringLiteral("LUMETRA_INSTANCE"),
        QString::fromLatin1(
            parent + ':' + stat.mid(stat.lastIndexOf(')') + 2).split(' ').value(19) + ':' + pidNamespace));

    Application delegate;
    delegate.applicationDidFinishLaunching();
    delegate.showMainWindow();
    QVERIFY(delegate.mainView());
    QCOMPARE(delegate.mainWindow()->centralWidget(), delegate.mainView());
    QVERIFY(QFileInfo(AppSupport::toolPath()).isExecutable());

    auto tool = startToolServer(AppSupport::toolPath(), QProcessEnvironment::systemEnvironment());
    QVERIFY(tool);
    auto otherTool = startToolServer(AppSupport::toolPath(), otherInstance);
    QVERIFY(otherTool);

    bool timedOut = false;
    QTimer::singleShot(300, delegate.mainWindow(), [&] { delegate.mainWindow()->close(); });
    QTimer::singleShot(20000, qApp, [&] {
        timedOut = true;
        QCoreApplication::exit(2);
    });
    const int status = QApplication::exec();
    QVERIFY2(!timedOut, "closing the last window did not quit");
    QCOMPARE(status, 0);
    // Seen ended while the event loop ran, or ending now.
    QVERIFY2(tool->state() == QProcess::NotRunning || tool->waitForFinished(5000),
        "the tool's copy still runs after quitting");
    QVERIFY2(otherTool->state() != QProcess::NotRunning && !otherTool->waitForFinished(500),
        "the other instance's copy was ended");
    otherTool->kill();
    otherTool->waitForFinished(5000);
}

void tst_Application::launchDrawsTheWindowBeforeTheRest()
{
    // Whether the server tab (the rest of the launch) was there when the main window's
    // widgets were first drawn.
    struct FirstPaint : QObject {
        Application* delegate = nullptr;
        std::optional<bool> serverTabThere;
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            auto* widget = qobject_cast<QWidget*>(watched);
            if (event->type() == QEvent::Paint && !serverTabThere && widget && delegate->mainWindow()
                && widget->window() == delegate->mainWindow())
                serverTabThere = delegate->mainView()->serverTab()->inherits("ServerTab");
            return false;
        }
    } firstPaint;
    Application delegate;
    firstPaint.delegate = &delegate;
    qApp->installEventFilter(&firstPaint);
    delegate.launch();
    QVERIFY(delegate.mainView());
    // Until then the server page holds a placeholder.
    QVERIFY(!delegate.mainView()->serverTab()->inherits("ServerTab"));
    QTRY_VERIFY_WITH_TIMEOUT(delegate.mainView()->serverTab()->inherits("ServerTab"), 10000);
    qApp->removeEventFilter(&firstPaint);
    QVERIFY(firstPaint.serverTabThere.has_value());
    QVERIFY2(!*firstPaint.serverTabThere, "the window was first drawn after the rest of the launch");
    delegate.mainWindow()->close();
}

QTEST_MAIN(tst_Application)
#include "tst_Application.moc"
