#include <csignal>
#include <cstdio>

#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "Iperf3TestServer.h"

#include "AppSupport.h"
#include "SettingsStore.h"

// Where the default settings come from once Lumetra is installed: the project is
// installed into a temporary prefix and its share/lumetra/Defaults.json edited as a
// packager would. A copy of this test program placed in the prefix's bin/ reads the
// defaults as the installed application does; the installed application itself shows
// that an edited value is used. The application's quit ends the tool by name, so this
// runs as the first process of a PID namespace of its own.

namespace {

const QString compiledIn = QStringLiteral(":/lumetra/Defaults.json");

QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString& path, const QByteArray& data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

/// Child mode: prints the chosen defaults file and the registered "serverPort".
int printDefaults(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QString path = AppSupport::defaultSettingsResource();
    SettingsStore defaults;
    defaults.registerDefaultsFromFile(path);
    std::printf("%s\n%s\n", qPrintable(path),
        qPrintable(defaults.stringForKey(QStringLiteral("serverPort")).value_or(QStringLiteral("(none)"))));
    return 0;
}

/// What the installed share/lumetra/Defaults.json is made before a probe.
enum class Installed { Shipped, Edited, Text, Directory, Nothing };

}

Q_DECLARE_METATYPE(Installed)

class tst_DefaultsLocation : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void installedDefaultsAreRead_data();
    void installedDefaultsAreRead();
    void installedApplicationUsesEditedDefaults();

private:
    QString installedDefaults() const { return prefix.filePath(QStringLiteral("share/lumetra/Defaults.json")); }
    /// The installed file as Lumetra ships it, with the server port changed.
    QByteArray editedDefaults(const QByteArray& port) const
    {
        QByteArray edited = shipped;
        const QByteArray from = "\"serverPort\": \"5201\"";
        if (edited.contains(from))
            edited.replace(from, QByteArray("\"serverPort\": \"" + port + '"'));
        return edited;
    }

    QTemporaryDir prefix;
    QByteArray shipped;
};

void tst_DefaultsLocation::initTestCase()
{
    if (::getpid() != 1)
        QSKIP("the installed application's quit ends all processes named mac-native-iperf: runs only as the first "
              "process of its own PID namespace (tests/run-in-pidns.sh)");
    QVERIFY(prefix.isValid());
    QProcess install;
    install.setProcessChannelMode(QProcess::MergedChannels);
    install.start(QStringLiteral(LUMETRA_CMAKE_COMMAND),
        { QStringLiteral("--install"), QStringLiteral(LUMETRA_BINARY_DIR), QStringLiteral("--prefix"), prefix.path() });
    QVERIFY(install.waitForFinished(120000));
    QVERIFY2(install.exitCode() == 0, install.readAll().right(400).constData());
    shipped = contents(installedDefaults());
    QVERIFY2(shipped.contains("\"serverPort\": \"5201\""), shipped.constData());
    QVERIFY(
        QFile::copy(QCoreApplication::applicationFilePath(), prefix.filePath(QStringLiteral("bin/defaults-probe"))));
}

void tst_DefaultsLocation::installedDefaultsAreRead_data()
{
    QTest::addColumn<Installed>("installed");
    QTest::addColumn<QByteArray>("text"); // for Installed::Text
    QTest::addColumn<bool>("fromPrefix");
    QTest::addColumn<QString>("serverPort");
    QTest::addColumn<QString>("warning");

    QTest::addRow("shipped file") << Installed::Shipped << QByteArray() << true << QStringLiteral("5201") << QString();
    QTest::addRow("edited file") << Installed::Edited << QByteArray() << true << QStringLiteral("5302") << QString();
    QTest::addRow("invalid JSON falls back to the built-in defaults")
        << Installed::Text << QByteArray("{ \"serverPort\": \"5302\",") << false << QStringLiteral("5201")
        << QStringLiteral("are not a JSON object");
    QTest::addRow("a JSON array falls back to the built-in defaults")
        << Installed::Text << QByteArray("[ \"serverPort\", \"5302\" ]") << false << QStringLiteral("5201")
        << QStringLiteral("are not a JSON object (another value)");
    QTest::addRow("an unreadable file falls back to the built-in defaults")
        << Installed::Directory << QByteArray() << false << QStringLiteral("5201") << QStringLiteral("cannot read");
    QTest::addRow("without the file the built-in defaults are read")
        << Installed::Nothing << QByteArray() << false << QStringLiteral("5201") << QString();
}

void tst_DefaultsLocation::installedDefaultsAreRead()
{
    QFETCH(Installed, installed);
    QFETCH(QByteArray, text);
    QFETCH(bool, fromPrefix);
    QFETCH(QString, serverPort);
    QFETCH(QString, warning);

    const QString file = installedDefaults();
    QFile::remove(file);
    QDir().rmdir(file);
    switch (installed) {
    case Installed::Shipped:
        QVERIFY(writeFile(file, shipped));
        break;
    case Installed::Edited:
        QVERIFY(writeFile(file, editedDefaults("5302")));
        break;
    case Installed::Text:
        QVERIFY(writeFile(file, text));
        break;
    case Installed::Directory: // a directory in the file's place cannot be read, even by root
        QVERIFY(QDir().mkdir(file));
        break;
    case Installed::Nothing:
        break;
    }

    QTemporaryDir home; // no stored settings over the defaults
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path());
    QProcess probe;
    probe.setProcessEnvironment(environment);
    probe.start(prefix.filePath(QStringLiteral("bin/defaults-probe")), { QStringLiteral("--print-defaults") });
    QVERIFY(probe.waitForFinished(20000));
    QCOMPARE(probe.exitCode(), 0);
    // Log lines before the application's logging is set up go to standard output.
    const QStringList lines
        = QString::fromUtf8(probe.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QVERIFY2(lines.size() >= 2, qPrintable(lines.join(QLatin1Char('\n'))));
    QCOMPARE(lines.at(lines.size() - 2), fromPrefix ? file : compiledIn);
    QCOMPARE(lines.last(), serverPort);
    const QStringList logged = lines.mid(0, lines.size() - 2);
    if (warning.isEmpty()) {
        QCOMPARE(logged, QStringList());
    } else {
        QCOMPARE(logged.size(), 1);
        QVERIFY2(logged.first().contains(QLatin1String("[warning]")) && logged.first().contains(file)
                && logged.first().contains(warning)
                && logged.first().endsWith(QLatin1String("using the built-in ones")),
            qPrintable(logged.first()));
    }

    QFile::remove(file);
    QDir().rmdir(file);
    QVERIFY(writeFile(file, shipped));
}

void tst_DefaultsLocation::installedApplicationUsesEditedDefaults()
{
    // The server tab serves on the stored port once the network is reported; the
    // application runs in a network namespace of its own whose only route is a default
    // one over the loopback, so it is reachable there and nothing leaves the host.
    const quint16 port = 5302;
    QVERIFY(writeFile(installedDefaults(), editedDefaults(QByteArray::number(port))));
    QTemporaryDir home;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent"));
    QProcess app;
    app.setProcessEnvironment(environment);
    app.setProcessChannelMode(QProcess::MergedChannels);
    app.start(QStringLiteral("unshare"),
        { QStringLiteral("--net"), QStringLiteral("sh"), QStringLiteral("-c"),
            QStringLiteral("ip link set lo up && ip route add default dev lo && exec \"$0\""),
            prefix.filePath(QStringLiteral("bin/lumetra")) });
    QVERIFY(app.waitForStarted(10000));
    const auto stop = qScopeGuard([&app] {
        if (app.state() != QProcess::NotRunning) {
            app.kill();
            app.waitForFinished(5000);
        }
    });
    QByteArray output;
    const bool listening = TestSupport::waitUntilProcessListens(app, port, output);
    if (app.state() == QProcess::NotRunning && output.contains("Operation not permitted"))
        QSKIP("no network namespace can be made here");
    QVERIFY2(listening, output.constData());

    ::kill(static_cast<pid_t>(app.processId()), SIGTERM);
    QVERIFY(app.waitForFinished(20000));
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    QCOMPARE(app.exitCode(), 0);
}

int main(int argc, char** argv)
{
    if (argc == 2 && qstrcmp(argv[1], "--print-defaults") == 0)
        return printDefaults(argc, argv);
    QCoreApplication app(argc, argv);
    tst_DefaultsLocation test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_DefaultsLocation.moc"
