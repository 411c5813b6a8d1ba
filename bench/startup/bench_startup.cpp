// From exec to the main window on screen: the real application against a bare Qt
// Widgets window with a tab widget, launched in turn under an Xvfb that the benchmark
// starts. The moment a window is on screen is the X server's MapNotify of the
// top-level window, seen by an X client of the benchmark's own that selects
// SubstructureNotify on the root window (no polling search for the window); the
// window is told from others by its _NET_WM_PID.
//
// The application runs in a temporary home of its own (kept across the launches, as a
// user's is, after one launch that is not counted). Where the benchmark may (root), it
// runs in a network namespace of its own with only loopback, and a default route over
// it so that the application starts its server as it does on a network; in any case
// the system bus is out of reach, so nothing is advertised on the host's interfaces.
//
//   bench_startup [pairs] [other build's lumetra]      (10 pairs by default, at least 8)
//
// With another build's application, it takes its turn between the two, so that a change
// is compared with what it changes in one run; the ratio stays that of this build.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <xcb/xcb.h>

#include "BenchArguments.h"

namespace {

double nowMs()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

/// The environment of this process without the variables that the launches set.
std::vector<std::string> baseEnvironment(const std::vector<std::string>& replaced)
{
    std::vector<std::string> result;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        const std::string name = text.substr(0, text.find('='));
        if (std::find(replaced.begin(), replaced.end(), name) == replaced.end())
            result.push_back(text);
    }
    return result;
}

/// Starts the program with that environment, standard output and error into the log
/// file; the child keeps `keepFd` open (-1: none).
pid_t spawn(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
    const std::string& logPath, int keepFd = -1)
{
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    envp.reserve(environment.size() + 1);
    for (const std::string& variable : environment)
        envp.push_back(const_cast<char*>(variable.c_str()));
    envp.push_back(nullptr);

    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    const int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (log >= 0) {
        dup2(log, STDOUT_FILENO);
        dup2(log, STDERR_FILENO);
    }
    const int null = open("/dev/null", O_RDONLY);
    if (null >= 0)
        dup2(null, STDIN_FILENO);
    for (int fd = 3; fd < 1024; ++fd) {
        if (fd != keepFd)
            close(fd);
    }
    execve(argv[0], argv.data(), envp.data());
    std::fprintf(stderr, "bench_startup: cannot run %s: %s\n", argv[0], std::strerror(errno));
    _exit(127);
}

/// Ends the process by its PID and reaps it: SIGTERM, then SIGKILL after 20 s.
void endProcess(pid_t pid)
{
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    const double deadline = nowMs() + 20000;
    while (nowMs() < deadline) {
        if (waitpid(pid, nullptr, WNOHANG) == pid)
            return;
        usleep(5000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

std::string tail(const std::string& path)
{
    std::ifstream file(path);
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    return text.size() > 3000 ? text.substr(text.size() - 3000) : text;
}

class Display {
public:
    bool open(const std::string& name)
    {
        connection = xcb_connect(name.c_str(), nullptr);
        if (xcb_connection_has_error(connection))
            return false;
        root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_void_cookie_t selected = xcb_change_window_attributes_checked(connection, root, XCB_CW_EVENT_MASK, &mask);
        if (xcb_generic_error_t* error = xcb_request_check(connection, selected)) {
            free(error);
            return false;
        }
        const char atomName[] = "_NET_WM_PID";
        xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, sizeof(atomName) - 1, atomName), nullptr);
        if (!atom)
            return false;
        pidAtom = atom->atom;
        free(atom);
        return true;
    }
    ~Display()
    {
        if (connection)
            xcb_disconnect(connection);
    }

    /// Throws away the events so far (those of earlier launches).
    void drain()
    {
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection))
            free(event);
    }

    /// Waits for the MapNotify of a top-level window of that process; the time it was
    /// read, or none when the process ended or nothing came within the time-out.
    std::optional<double> waitForMap(pid_t pid, double timeoutMs)
    {
        const double deadline = nowMs() + timeoutMs;
        pollfd watched { xcb_get_file_descriptor(connection), POLLIN, 0 };
        while (true) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
                const double at = nowMs();
                const bool mapped = (event->response_type & 0x7f) == XCB_MAP_NOTIFY;
                const auto* map = reinterpret_cast<xcb_map_notify_event_t*>(event);
                const bool ours = mapped && map->event == root && !map->override_redirect && pidOf(map->window) == pid;
                free(event);
                if (ours)
                    return at;
            }
            if (xcb_connection_has_error(connection) || waitpid(pid, nullptr, WNOHANG) == pid)
                return std::nullopt;
            const double left = deadline - nowMs();
            if (left <= 0)
                return std::nullopt;
            poll(&watched, 1, int(std::min(left, 100.0)) + 1);
        }
    }

private:
    pid_t pidOf(xcb_window_t window)
    {
        xcb_get_property_reply_t* reply = xcb_get_property_reply(
            connection, xcb_get_property(connection, 0, window, pidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr);
        pid_t pid = 0;
        if (reply && xcb_get_property_value_length(reply) == 4)
            pid = pid_t(*static_cast<uint32_t*>(xcb_get_property_value(reply)));
        free(reply);
        return pid;
    }

    xcb_connection_t* connection = nullptr;
    xcb_window_t root = 0;
    xcb_atom_t pidAtom = 0;
};

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

/// Starts Xvfb on a display it picks itself; the display name, or empty.
std::string startXvfb(const std::string& work, pid_t& pid)
{
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    pid = spawn({ "/usr/bin/Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1280x900x24", "-nolisten",
                    "tcp", "-noreset" },
        baseEnvironment({}), work + "/xvfb.log", fds[1]);
    close(fds[1]);
    std::string number;
    pollfd readable { fds[0], POLLIN, 0 };
    const double deadline = nowMs() + 20000;
    char c = 0;
    while (nowMs() < deadline && poll(&readable, 1, 200) >= 0) {
        if (!(readable.revents & (POLLIN | POLLHUP)))
            continue;
        if (read(fds[0], &c, 1) != 1 || c == '\n')
            break;
        number += c;
    }
    close(fds[0]);
    return number.empty() ? std::string() : ":" + number;
}

}

int main(int argc, char** argv)
{
    int pairs = 10;
    if (!numberArgument(argc, argv, 1, pairs))
        return 2;
    pairs = std::max(8, pairs);

    // Loopback only, with a default route over it: the application sees a network and
    // starts its server, and no packet can leave the host.
    bool ownNetwork = unshare(CLONE_NEWNET) == 0;
    if (ownNetwork)
        ownNetwork = std::system("ip link set lo up && ip route add default dev lo") == 0;
    if (!ownNetwork)
        std::printf("note: no network namespace of its own (needs root and iproute2); the application's server "
                    "listens on the host, nothing is advertised\n");

    char pattern[] = "/tmp/bench_startup.XXXXXX";
    if (!mkdtemp(pattern)) {
        std::fprintf(stderr, "bench_startup: no temporary folder\n");
        return 2;
    }
    const std::string work = pattern;
    const std::string home = work + "/home";
    std::filesystem::create_directories(home + "/config/Lumetra");
    std::filesystem::create_directories(home + "/run");
    std::filesystem::permissions(home + "/run", std::filesystem::perms::owner_all);
    std::ofstream(home + "/config/Lumetra/Lumetra.conf") << "[General]\nserverPort=5201\n";

    pid_t xvfb = 0;
    const std::string display = startXvfb(work, xvfb);
    Display screen;
    if (display.empty() || !screen.open(display)) {
        std::fprintf(stderr, "bench_startup: Xvfb did not start:\n%s\n", tail(work + "/xvfb.log").c_str());
        endProcess(xvfb);
        std::filesystem::remove_all(work);
        return 2;
    }

    std::vector<std::string> environment = baseEnvironment({ "HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME",
        "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR", "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM",
        "DBUS_SYSTEM_BUS_ADDRESS", "DBUS_SESSION_BUS_ADDRESS", "LUMETRA_LOG" });
    for (const std::string& variable :
        { "HOME=" + home, "XDG_CONFIG_HOME=" + home + "/config", "XDG_DATA_HOME=" + home + "/data",
            "XDG_CACHE_HOME=" + home + "/cache", "XDG_STATE_HOME=" + home + "/state",
            "XDG_RUNTIME_DIR=" + home + "/run", "DISPLAY=" + display, std::string("QT_QPA_PLATFORM=xcb"),
            // No system bus (no advertisement) and no session bus, the same for both.
            std::string("DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent"),
            std::string("DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent") })
        environment.push_back(variable);

    struct Program {
        const char* name;
        std::string path;
        std::vector<double> times;
    };
    std::vector<Program> programs = { { "lumetra", BENCH_LUMETRA_PATH, {} } };
    if (argc > 2)
        programs.push_back({ "other", argv[2], {} });
    programs.push_back({ "bare", BENCH_BARE_WINDOW_PATH, {} });

    int status = 0;
    // One launch of each first, not counted: the application's first start in a new
    // home installs its tool and creates its files; both fill the file cache.
    for (int round = -1; round < pairs && status == 0; ++round) {
        for (Program& program : programs) {
            screen.drain();
            const std::string log = work + "/" + program.name + ".log";
            const double start = nowMs();
            const pid_t pid = spawn({ program.path }, environment, log);
            const std::optional<double> mapped = screen.waitForMap(pid, 60000);
            endProcess(pid);
            if (!mapped) {
                std::fprintf(
                    stderr, "bench_startup: the window of %s was not mapped:\n%s\n", program.name, tail(log).c_str());
                status = 2;
                break;
            }
            if (round >= 0) {
                program.times.push_back(*mapped - start);
                std::printf("pair %d: %s %.1f ms\n", round + 1, program.name, *mapped - start);
            }
        }
    }
    endProcess(xvfb);
    std::filesystem::remove_all(work);
    if (status != 0)
        return status;

    const double lumetra = median(programs.front().times);
    const double bare = median(programs.back().times);
    const double ratio = lumetra / bare;
    std::printf("%d alternating pairs, exec to MapNotify, median\n", pairs);
    if (programs.size() > 2)
        std::printf("other build (%s): %.1f ms, ratio %.2f\n", argv[2], median(programs[1].times),
            median(programs[1].times) / bare);
    std::printf("bench_startup: lumetra %.1f ms, bare %.1f ms, ratio %.2f\n", lumetra, bare, ratio);
    return ratio <= 1.3 ? 0 : 1;
}
