#pragma once

#include <string>
#include <vector>

// The command line the tool was given, turned into the arguments for iperf3.
struct ToolArguments {
    std::vector<std::string> iperfArguments; // without the program name
    bool server = false;
    bool reverse = false;
};

/// Takes the tool's arguments (without its own name): a first word "./iperf3" (a trailing
/// blank allowed), then iperf3 options. A word holding an option and its value separated by
/// a blank ("-p 5201") becomes two words; "-l" sizes in "KB"/"MB"/"GB" become iperf3's
/// "K"/"M"/"G". "-f k --forceflush" is appended.
ToolArguments parseToolArguments(const std::vector<std::string>& arguments);
