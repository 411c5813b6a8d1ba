// mac-native-iperf: runs iperf3 and rewrites its report into the marked lines that the
// application reads ("RESULT_" / "Finished_" with "$#" fields); every other line passes
// through as iperf3 wrote it.

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "IperfLineRewriter.h"
#include "LineSplitter.h"
#include "ToolArguments.h"

namespace {

std::atomic<pid_t> iperfPid { 0 };

constexpr int forwardedSignals[] = { SIGTERM, SIGINT, SIGHUP };

void forwardSignal(int signal)
{
    const pid_t pid = iperfPid.load();
    if (pid > 0)
        kill(pid, signal);
}

void writeAll(int fd, std::string_view data)
{
    while (!data.empty()) {
        const ssize_t written = write(fd, data.data(), data.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        data.remove_prefix(size_t(written));
    }
}

// One write per line, so that a reader sees each line as soon as iperf3 has finished it.
void writeLine(int fd, std::string line, bool lineEnd = true)
{
    if (lineEnd)
        line += '\n';
    writeAll(fd, line);
}

void reportStartFailure(const std::string& reason)
{
    const std::string line = "mac-native-iperf: error - unable to start iperf3: " + reason;
    writeLine(STDOUT_FILENO, line);
    writeLine(STDERR_FILENO, line);
}

bool isExecutableFile(const std::string& path)
{
    struct stat info { };
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

// iperf3 beside this executable first (an installation may ship its own), else on PATH.
std::optional<std::string> findIperf()
{
    char self[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (length > 0) {
        std::string dir(self, size_t(length));
        dir.erase(dir.rfind('/') + 1);
        if (isExecutableFile(dir + "iperf3"))
            return dir + "iperf3";
    }
    std::string path;
    if (const char* env = getenv("PATH")) {
        path = env;
    } else {
        const size_t size = confstr(_CS_PATH, nullptr, 0);
        path.resize(size);
        confstr(_CS_PATH, path.data(), size);
        path.resize(size > 0 ? size - 1 : 0);
    }
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find(':', start);
        if (end == std::string::npos)
            end = path.size();
        const std::string dir = path.substr(start, end - start);
        if (!dir.empty() && isExecutableFile(dir + "/iperf3"))
            return dir + "/iperf3";
        start = end + 1;
    }
    return std::nullopt;
}

// iperf3's standard output. stdio buffers a terminal line by line but a pipe in blocks, and
// iperf3's --forceflush flushes only its interval reports: through a pipe "Connecting to
// host ..." and the connection line would wait for the first interval. So iperf3 writes to
// a pseudo-terminal whose master we read; the terminal is raw, so "\n" stays "\n" (no
// "\r\n") and nothing is echoed. Where no pseudo-terminal can be had, a pipe still works,
// only later.
struct OutputChannel {
    int readEnd = -1;
    int writeEnd = -1;
};

bool openRawTerminal(OutputChannel& channel)
{
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0)
        return false;
    char name[128];
    int slave = -1;
    termios mode {};
    if (grantpt(master) == 0 && unlockpt(master) == 0 && ptsname_r(master, name, sizeof(name)) == 0)
        slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave >= 0 && tcgetattr(slave, &mode) == 0) {
        cfmakeraw(&mode);
        if (tcsetattr(slave, TCSANOW, &mode) == 0) {
            channel = { master, slave };
            return true;
        }
    }
    if (slave >= 0)
        close(slave);
    close(master);
    return false;
}

bool openOutputChannel(OutputChannel& channel)
{
    if (openRawTerminal(channel))
        return true;
    const int error = errno;
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        return false;
    channel = { ends[0], ends[1] };
    const std::string note = std::string("mac-native-iperf: no pseudo-terminal (") + std::strerror(error)
        + "), iperf3's output goes through a pipe and may arrive late\n";
    writeAll(STDERR_FILENO, note);
    return true;
}

int exitCodeOf(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    // Die with the application. The parent may already be gone before the request takes
    // effect: then we have been handed to another parent and stop right here.
    const pid_t parent = getppid();
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent)
        return 128 + SIGTERM;

    const ToolArguments arguments = parseToolArguments(std::vector<std::string>(argv + 1, argv + argc));
    const auto iperf = findIperf();
    if (!iperf) {
        reportStartFailure("iperf3 not found beside the tool or on PATH");
        return 127;
    }

    OutputChannel out;
    int err[2], execStatus[2];
    if (!openOutputChannel(out) || pipe2(err, O_CLOEXEC) != 0 || pipe2(execStatus, O_CLOEXEC) != 0) {
        reportStartFailure(std::strerror(errno));
        return 126;
    }

    // Signals wait until iperf3's PID is known, so none of them is lost before the fork.
    // A mask inherited from the application (which may block these signals in its threads
    // to read them another way) is lifted first, for us and for iperf3 after us.
    sigset_t forwarded, previous;
    sigemptyset(&forwarded);
    for (int signal : forwardedSignals)
        sigaddset(&forwarded, signal);
    sigprocmask(SIG_UNBLOCK, &forwarded, nullptr);
    sigprocmask(SIG_BLOCK, &forwarded, &previous);
    struct sigaction action { };
    action.sa_handler = forwardSignal;
    sigemptyset(&action.sa_mask);
    for (int signal : forwardedSignals)
        sigaction(signal, &action, nullptr);

    const pid_t self = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        reportStartFailure(std::strerror(errno));
        return 126;
    }
    if (pid == 0) {
        struct sigaction standard { };
        standard.sa_handler = SIG_DFL;
        sigemptyset(&standard.sa_mask);
        for (int signal : forwardedSignals)
            sigaction(signal, &standard, nullptr);
        sigprocmask(SIG_SETMASK, &previous, nullptr);
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != self)
            _exit(128 + SIGTERM);
        dup2(out.writeEnd, STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);

        std::vector<char*> childArgv;
        childArgv.push_back(const_cast<char*>("iperf3"));
        for (const std::string& word : arguments.iperfArguments)
            childArgv.push_back(const_cast<char*>(word.c_str()));
        childArgv.push_back(nullptr);
        execv(iperf->c_str(), childArgv.data());
        const int error = errno;
        [[maybe_unused]] ssize_t ignored = write(execStatus[1], &error, sizeof(error));
        _exit(127);
    }

    iperfPid.store(pid);
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    close(out.writeEnd);
    close(err[1]);
    close(execStatus[1]);

    // The status pipe closes on a successful exec; an errno arrives when exec failed.
    int execError = 0;
    ssize_t got;
    do {
        got = read(execStatus[0], &execError, sizeof(execError));
    } while (got < 0 && errno == EINTR);
    close(execStatus[0]);
    if (got == ssize_t(sizeof(execError))) {
        reportStartFailure(*iperf + ": " + std::strerror(execError));
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
        return 127;
    }

    IperfLineRewriter rewriter(
        arguments.server ? IperfLineRewriter::Mode::DnsSdEndpoint : IperfLineRewriter::Mode::Client, arguments.reverse);
    LineSplitter outLines, errLines;
    auto writeOutput = [&](std::string_view line, bool lineEnd) {
        for (std::string& rewritten : rewriter.rewrite(line))
            writeLine(STDOUT_FILENO, std::move(rewritten), lineEnd);
    };
    auto writeError = [&](std::string_view line, bool lineEnd) {
        writeLine(STDERR_FILENO, std::string(line), lineEnd);
        // The application reads only standard output: a failure must show there too.
        if (isIperfFailureLine(line))
            writeOutput(line, lineEnd);
    };

    pollfd fds[2] = { { out.readEnd, POLLIN, 0 }, { err[0], POLLIN, 0 } };
    char buffer[65536];
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            const ssize_t n = read(fds[i].fd, buffer, sizeof(buffer));
            if (n < 0 && errno == EINTR)
                continue;
            // End of a stream: a pipe reads 0 bytes, a terminal master fails with EIO once
            // iperf3 has closed the terminal and everything it wrote has been read.
            LineSplitter& lines = i == 0 ? outLines : errLines;
            if (n <= 0) {
                close(fds[i].fd);
                fds[i].fd = -1;
                const std::string rest = lines.takeRest();
                if (!rest.empty())
                    i == 0 ? writeOutput(rest, false) : writeError(rest, false);
                continue;
            }
            for (const std::string& line : lines.append(std::string_view(buffer, size_t(n))))
                i == 0 ? writeOutput(line, true) : writeError(line, true);
        }
    }
    for (std::string& held : rewriter.flush())
        writeLine(STDOUT_FILENO, std::move(held));

    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return 1;
    }
    return exitCodeOf(status);
}
