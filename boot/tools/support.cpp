/*
 * Reads and writes whole files for the build tools and supplies their number helpers. File
 * failures become image_error, so callers handle one kind of refusal.
 */
#include "boot/tools/support.h"

#include <cstdio>
#include <fstream>

namespace boot::tools {

std::string hex(uint64_t v) {
    char b[32];
    snprintf(b, sizeof b, "0x%llx", static_cast<unsigned long long>(v));
    return b;
}

// Works for multiples that are not powers of two, but a must not be zero and v + a - 1 must not
// overflow; 0x4001 to 4096 gives 0x5000.
uint64_t align_up(uint64_t v, uint64_t a) { return (v + a - 1) / a * a; }

std::vector<uint8_t> read_file(const std::string& path) {
    constexpr std::streamoff kLimit = std::streamoff(1) << 32;
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    const std::streamoff size = in ? std::streamoff(in.tellg()) : -1;
    if (size < 0) throw image_error("cannot read " + path);
    if (size >= kLimit)
        throw image_error(path + " is " + std::to_string(size) + " bytes, 4 GiB or more");
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), size);
    if (!in) throw image_error("cannot read " + path);
    return bytes;
}

void write_file(const std::string& path, const void* data, size_t size) {
    const std::string tmp = path + ".tmp";
    bool written;
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out.write(static_cast<const char*>(data), std::streamsize(size));
        // Closing flushes the buffer, so the stream state is tested only afterwards; a full disk
        // may show up only here.
        out.close();
        written = bool(out);
    }
    if (!written || std::rename(tmp.c_str(), path.c_str()) != 0) {
        std::remove(tmp.c_str());
        throw image_error("cannot write " + path);
    }
}

}  // namespace boot::tools
