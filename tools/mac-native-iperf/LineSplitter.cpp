/*
 * The unfinished tail lives in pending between append calls, and takeRest empties it.
 */
#include "LineSplitter.h"

std::vector<std::string> LineSplitter::append(std::string_view data)
{
    std::vector<std::string> lines;
    size_t end;
    while ((end = data.find('\n')) != std::string_view::npos) {
        pending.append(data.substr(0, end));
        lines.push_back(std::move(pending));
        // A moved-from string has an unspecified value, so it is cleared before reuse.
        pending.clear();
        data.remove_prefix(end + 1);
    }
    pending.append(data);
    return lines;
}

std::string LineSplitter::takeRest()
{
    std::string rest = std::move(pending);
    pending.clear();
    return rest;
}
