// The benchmarks' numeric arguments. A text that is not a whole decimal number (empty,
// with trailing characters, out of range) is refused with a message, where atoi would
// have run the benchmark with 0 in its place.
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

/// Reads argv[index] into `value` as a whole decimal number; leaves `value` (the default)
/// as it is where there is no such argument. False, after a message on standard error,
/// where the argument is not a number that `Number` holds.
template <typename Number> bool numberArgument(int argc, char** argv, int index, Number& value)
{
    if (index >= argc)
        return true;
    const char* text = argv[index];
    char* end = nullptr;
    errno = 0;
    const long long number = std::strtoll(text, &end, 10);
    if (end == text || *end != '\0' || errno == ERANGE || number < std::numeric_limits<Number>::min()
        || number > std::numeric_limits<Number>::max()) {
        const char* slash = std::strrchr(argv[0], '/');
        std::fprintf(
            stderr, "%s: argument %d is not a whole number: \"%s\"\n", slash ? slash + 1 : argv[0], index, text);
        return false;
    }
    value = Number(number);
    return true;
}
