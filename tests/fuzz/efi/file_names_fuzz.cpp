// The "initrd=" name scanner over arbitrary command lines: both passes agree on the
// count, every name fits its buffer, and every name is what lies between its start and
// the place where the scan stopped.
#include <cstdlib>
#include <string>

#include "boot/efi/file_names.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

bool ends_name(char c) { return c == 0 || c == ' ' || c == '\n'; }

}  // namespace

// Layout: [option length byte][option][line...]; the line ends at its first 0 byte.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    size_t oplen = data[0] % 10;
    if (size - 1 < oplen) return 0;
    std::string option(reinterpret_cast<const char*>(data + 1), oplen);
    option.resize(option.find('\0') == std::string::npos ? oplen : option.find('\0'));
    std::string line(reinterpret_cast<const char*>(data + 1 + oplen), size - 1 - oplen);
    line.resize(line.find('\0') == std::string::npos ? line.size() : line.find('\0'));
    const char* begin = line.c_str();
    const char* end = begin + line.size();

    constexpr unsigned kGuard = 8;
    const uint64_t count = boot::efi_count_file_options(begin, option.c_str());
    check(option.empty() ? count == 0 : count <= line.size() / option.size());

    const char* from = begin;
    for (uint64_t i = 0; i < count; ++i) {
        const char* start = boot::efi_find_file_option(from, option.c_str());
        check(start != nullptr);  // every counted option is found again
        check(start >= from + option.size() && start <= end);
        check(*start != '/' && *start != '\\');

        uint16_t name[boot::EFI_FILE_NAME_UNITS + kGuard];
        for (auto& u : name) u = 0xbeef;
        const char* stop = boot::efi_scan_file_name(start, name);
        for (unsigned g = 0; g < kGuard; ++g) check(name[boot::EFI_FILE_NAME_UNITS + g] == 0xbeef);
        check(stop >= start && stop <= end);

        size_t units = 0;
        while (units < boot::EFI_FILE_NAME_UNITS && name[units]) ++units;
        check(units < boot::EFI_FILE_NAME_UNITS);  // 255 units at most, then the 0
        // Cut short only when the name is full.
        check(ends_name(*stop) || units >= boot::EFI_FILE_NAME_UNITS - 2);
        bool ascii = true;
        for (const char* p = start; p < stop; ++p) ascii &= uint8_t(*p) < 0x80;
        for (size_t u = 0; u < units; ++u) {
            check(name[u] != '/' && name[u] != ' ' && name[u] != '\n');
            // Surrogates come only in pairs.
            if (name[u] >= 0xd800 && name[u] <= 0xdbff)
                check(u + 1 < units && name[u + 1] >= 0xdc00 && name[u + 1] <= 0xdfff), ++u;
            else
                check(name[u] < 0xdc00 || name[u] > 0xdfff);
        }
        if (ascii) {
            check(units == size_t(stop - start));
            for (size_t u = 0; u < units; ++u)
                check(name[u] == (start[u] == '/' ? '\\' : uint8_t(start[u])));
        }
        from = stop;
    }
    return 0;
}
