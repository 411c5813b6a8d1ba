/*
 * Normalises the words in two passes: the first trims them, drops empty ones and splits an option
 * from its value; the second notes server and reverse mode and rewrites "-l" sizes. Splitting
 * comes first, so "-l 4KB" given as one word or two reaches the second pass in the same form.
 */
#include "ToolArguments.h"

#include <string_view>

namespace {

std::string trimmed(std::string_view text)
{
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos)
        return {};
    const size_t last = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(first, last - first + 1));
}

// iperf3 reads "-l" sizes as a number with K, M or G; the application writes "4KB".
std::string iperfSize(std::string size)
{
    // "4KB" becomes "4K", but "128B" keeps its "B" because "8" is no unit letter.
    if (size.size() >= 3 && (size.ends_with('B') || size.ends_with('b'))) {
        const char unit = size[size.size() - 2];
        if (unit == 'K' || unit == 'k' || unit == 'M' || unit == 'm' || unit == 'G' || unit == 'g')
            size.pop_back();
    }
    return size;
}

} // namespace

ToolArguments parseToolArguments(const std::vector<std::string>& arguments)
{
    std::vector<std::string> words;
    for (const std::string& argument : arguments) {
        std::string word = trimmed(argument);
        if (word.empty())
            continue;
        const size_t blank = word.find_first_of(" \t");
        // Only the first blank splits, so a value with blanks inside stays one word.
        if (word.starts_with('-') && blank != std::string::npos) {
            words.push_back(word.substr(0, blank));
            words.push_back(trimmed(std::string_view(word).substr(blank)));
        } else {
            words.push_back(std::move(word));
        }
    }
    if (!words.empty() && (words.front() == "./iperf3" || words.front() == "iperf3"))
        words.erase(words.begin());

    ToolArguments result;
    for (size_t i = 0; i < words.size(); ++i) {
        std::string word = words[i];
        if (word == "-s" || word == "--server")
            result.server = true;
        else if (word == "-R" || word == "--reverse")
            result.reverse = true;
        else if (word.starts_with("-l") && word.size() > 2)
            word = "-l" + iperfSize(word.substr(2));
        else if (word == "-l" && i + 1 < words.size()) {
            // The option is stored here and its value is consumed by ++i, so that value is never
            // tested as an option.
            result.iperfArguments.push_back(word);
            word = iperfSize(words[++i]);
        }
        result.iperfArguments.push_back(std::move(word));
    }
    for (const char* extra : { "-f", "k", "--forceflush" })
        result.iperfArguments.emplace_back(extra);
    return result;
}
