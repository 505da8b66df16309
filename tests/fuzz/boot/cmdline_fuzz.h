// Shared by the command-line fuzzers: the input split into an option name and a line,
// and a word-by-word model of what the scanners must find.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace boot::fuzzing {

struct Input {
    std::string option;  // never holds a 0 byte
    std::string line;    // may hold 0 bytes: the scanners stop at the first
    int bufsize = 0;
};

// Layout: [bufsize byte][option length byte][option][line...].
inline bool split(const uint8_t* data, size_t size, Input& in) {
    if (size < 2) return false;
    in.bufsize = int(int8_t(data[0]));  // negative sizes too
    size_t oplen = data[1] % 16;
    if (size - 2 < oplen) return false;
    in.option.assign(reinterpret_cast<const char*>(data + 2), oplen);
    in.option.resize(in.option.find('\0') == std::string::npos ? oplen : in.option.find('\0'));
    in.line.assign(reinterpret_cast<const char*>(data + 2 + oplen), size - 2 - oplen);
    return true;
}

inline bool is_space(uint8_t c) { return c >= 1 && c <= 0x20; }

struct Word {
    size_t start;  // 0-based
    std::string text;
};

// The words of the line up to its first 0 byte.
inline std::vector<Word> words(const std::string& line) {
    std::vector<Word> out;
    size_t end = line.find('\0');
    if (end == std::string::npos) end = line.size();
    for (size_t i = 0; i < end;) {
        if (is_space(uint8_t(line[i]))) {
            ++i;
            continue;
        }
        size_t j = i;
        while (j < end && !is_space(uint8_t(line[j]))) ++j;
        out.push_back({i, line.substr(i, j - i)});
        i = j;
    }
    return out;
}

}  // namespace boot::fuzzing
