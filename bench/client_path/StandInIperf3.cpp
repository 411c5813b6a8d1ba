// Stands in for iperf3 in client mode: prints BENCH_LINES interval lines in the text of
// iperf3 3.12 with "-f k", one write per line as "--forceflush" does, then the summary.
// Each interval's start is the CLOCK_MONOTONIC time of its write, in seconds, so that the
// reader can tell how long the line took to reach it. BENCH_PERIOD_US paces the lines
// (0: as fast as possible).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>

#include <unistd.h>

namespace {

void writeAll(const char* text, size_t length)
{
    while (length > 0) {
        const ssize_t written = ::write(STDOUT_FILENO, text, length);
        if (written <= 0)
            std::exit(1);
        text += written;
        length -= size_t(written);
    }
}

void writeLine(std::string_view line) { writeAll(line.data(), line.size()); }

double monotonicSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

long environmentNumber(const char* name, long fallback)
{
    const char* text = std::getenv(name);
    return text ? std::strtol(text, nullptr, 10) : fallback;
}

}

int main()
{
    const long lines = environmentNumber("BENCH_LINES", 1000);
    const long periodUs = environmentNumber("BENCH_PERIOD_US", 0);

    writeLine("Connecting to host 127.0.0.1, port 5201\n");
    writeLine("[  5] local 127.0.0.1 port 52376 connected to 127.0.0.1 port 5201\n");
    writeLine("[ ID] Interval           Transfer     Bitrate         Retr  Cwnd\n");

    timespec next {};
    clock_gettime(CLOCK_MONOTONIC, &next);
    char line[256];
    for (long i = 0; i < lines; ++i) {
        if (periodUs > 0) {
            next.tv_nsec += periodUs * 1000;
            while (next.tv_nsec >= 1000000000L) {
                next.tv_nsec -= 1000000000L;
                ++next.tv_sec;
            }
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
        }
        const int length = std::snprintf(line, sizeof(line),
            "[  5]   %.9f-%ld.00   sec  1024 KBytes  8389 Kbits/sec    0   1023 KBytes       \n", monotonicSeconds(),
            i + 1);
        writeAll(line, size_t(length));
    }

    writeLine("- - - - - - - - - - - - - - - - - - - - - - - - -\n");
    writeLine("[ ID] Interval           Transfer     Bitrate         Retr\n");
    writeLine("[  5]   0.00-1.00   sec  1024 KBytes  8389 Kbits/sec    0             sender\n");
    writeLine("[  5]   0.00-1.00   sec  1024 KBytes  8389 Kbits/sec                  receiver\n");
    writeLine("\n");
    writeLine("iperf Done.\n");
    return 0;
}
