/*
 * Reads whole input files and writes outputs so that the target path changes only once the
 * complete new content has been verified. write_file fills a temporary file, has check_file_holds
 * read it back through read_file and compare sizes and crc32_of sums, and then renames it. System
 * call failures are turned into image_error with the path in the message.
 */
#include "boot/tools/support.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace boot::tools {

std::string hex(uint64_t v) {
    char b[32];
    snprintf(b, sizeof b, "0x%llx", static_cast<unsigned long long>(v));
    return b;
}

// Works for any nonzero a, not just powers of two, provided v + a - 1 does not overflow. With a =
// 4096, 4097 becomes 8192 and 4096 stays.
uint64_t align_up(uint64_t v, uint64_t a) { return (v + a - 1) / a * a; }

// crc is the sum of any bytes that came before, so a checksum can be continued across calls; empty
// input returns it unchanged.
uint32_t crc32_of(std::span<const uint8_t> bytes, uint32_t crc) {
    uLong sum = crc;
    for (size_t done = 0; done < bytes.size();) {  // zlib takes at most 4 GiB per call
        const size_t n = std::min<size_t>(bytes.size() - done, size_t(1) << 30);
        sum = ::crc32(sum, bytes.data() + done, uInt(n));
        done += n;
    }
    return uint32_t(sum);
}

std::vector<uint8_t> read_file(const std::string& path) {
    constexpr off_t kLimit = off_t(1) << 32;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        throw image_error("cannot read " + path + ": " + std::strerror(errno));
    if (S_ISDIR(st.st_mode)) throw image_error("cannot read " + path + ": a folder, not a file");
    if (!S_ISREG(st.st_mode)) throw image_error("cannot read " + path + ": not a regular file");
    if (st.st_size >= kLimit)
        throw image_error(path + " is " + std::to_string(st.st_size) + " bytes, 4 GiB or more");
    std::vector<uint8_t> bytes(static_cast<size_t>(st.st_size));
    std::ifstream in(path, std::ios::binary);
    in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
    // A file that shrank or grew since stat is read again by the next build, not now.
    if (!in || in.peek() != std::ifstream::traits_type::eof())
        throw image_error("cannot read " + path + ": it changed while it was read");
    return bytes;
}

void check_file_holds(const std::string& path, std::span<const uint8_t> bytes) {
    const std::vector<uint8_t> back = read_file(path);
    const uint32_t want = crc32_of(bytes), got = crc32_of(back);
    if (back.size() != bytes.size() || got != want)
        throw image_error(path + " reads back as " + std::to_string(back.size()) +
                          " bytes with CRC-32 " + hex(got) + ", not the " +
                          std::to_string(bytes.size()) + " bytes with CRC-32 " + hex(want) +
                          " written");
}

void write_file(const std::string& path, const void* data, size_t size) {
    const std::span<const uint8_t> bytes(static_cast<const uint8_t*>(data), size);
    // Beside the output, so that the rename stays on one file system.
    std::string tmp = path + ".XXXXXX";
    int fd = ::mkstemp(tmp.data());
    if (fd < 0) throw image_error("cannot write " + path + ": " + std::strerror(errno));
    // Does not return: it closes the descriptor if still open, removes the temporary file and
    // throws. The arguments are built before the call, so errno is read before the cleanup can
    // change it.
    auto fail = [&](const std::string& why) {
        if (fd >= 0) ::close(fd);
        ::unlink(tmp.c_str());
        throw image_error("cannot write " + path + ": " + why);
    };
    // mkstemp creates the file for its owner alone; an output gets what the umask allows.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // A umask of 022, for example, gives 0644.
    if (::fchmod(fd, 0666 & ~mask) != 0) fail(std::strerror(errno));
    // Past a file-size limit the write fails instead of ending the tool with the file left.
    struct sigaction ignore = {}, before = {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &before);
    // An error is only noted inside the loop, so the earlier SIGXFSZ action is restored before
    // fail throws.
    std::string why;
    for (size_t done = 0; done < size && why.empty();) {
        const ssize_t n = ::write(fd, bytes.data() + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        // A write may take only part of the data; the loop goes on from the new position.
        if (n > 0)
            done += size_t(n);
        else
            why = std::string(n < 0 ? std::strerror(errno) : "nothing written") + " after " +
                  std::to_string(done) + " of " + std::to_string(size) + " bytes";
    }
    ::sigaction(SIGXFSZ, &before, nullptr);
    if (!why.empty()) fail(why);
    const int closed = ::close(fd);
    // Marks the descriptor as gone even if close reported an error, so that fail does not close it
    // a second time.
    fd = -1;
    if (closed != 0) fail(std::strerror(errno));
    // Comes before the rename, so a mismatch leaves whatever was at path untouched. The error is
    // passed through fail to remove the temporary file as well.
    try {
        check_file_holds(tmp, bytes);
    } catch (const image_error& e) {
        fail(e.what());
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) fail(std::strerror(errno));
}

}  // namespace boot::tools
