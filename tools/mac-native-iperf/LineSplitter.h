#pragma once

#include <string>
#include <string_view>
#include <vector>

// Cuts a byte stream into lines; a line cut by a read boundary is kept until its end arrives.
class LineSplitter {
public:
    /// Returns the lines completed by this data, without their "\n".
    std::vector<std::string> append(std::string_view data);
    /// What is left after the last "\n" (the stream ended without a line end).
    std::string takeRest();

private:
    std::string pending;
};
