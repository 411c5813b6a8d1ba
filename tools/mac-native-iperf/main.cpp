#include <cstdio>

// Placeholder until the tool is written: reports an error like a missing iperf3.
int main()
{
    std::puts("mac-native-iperf: error - not built yet");
    return 1;
}
