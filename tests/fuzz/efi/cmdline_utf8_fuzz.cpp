// The load options' conversion to UTF-8 over arbitrary UTF-16 of any byte size: the
// buffer is exactly the counted size (the bytes behind it are poisoned), and the text is
// what a plain decoder makes of the first line.
#include <sanitizer/asan_interface.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "boot/efi/bootparams.h"

namespace {

using namespace boot;

// Aborts rather than asserts, so the checks also hold in a build with NDEBUG.
void check(bool ok) {
    if (!ok) std::abort();
}

// One conventional range of "physical" memory for the lowest-fit allocator.
constexpr uint64_t kRam = 64 << 10;
// Allocated once and kept for the whole process, page-aligned because its address is reported as
// the start of a page range.
uint8_t* ram() {
    static uint8_t* r = static_cast<uint8_t*>(std::aligned_alloc(4096, kRam));
    return r;
}

// These numbers fill the record's slots for service addresses; firmware gets one back as its first
// argument and switches on it.
enum Service : uint64_t { kAllocatePool = 1, kFreePool, kGetMemoryMap, kAllocatePages };

// Plays the firmware behind the record's call pointer. The meaning of a1 to a4 depends on the
// service, and pointers travel as integers.
uint64_t firmware(uint64_t service, uint64_t a1, uint64_t a2, uint64_t a3, uint64_t a4, uint64_t,
                  uint64_t) {
    switch (service) {
        case kAllocatePool:
            *reinterpret_cast<uint64_t*>(a3) = reinterpret_cast<uint64_t>(std::malloc(a2));
            return EFI_SUCCESS;
        case kFreePool:
            std::free(reinterpret_cast<void*>(a1));
            return EFI_SUCCESS;
        case kGetMemoryMap: {
            auto* size = reinterpret_cast<uint64_t*>(a1);
            *reinterpret_cast<uint64_t*>(a4) = sizeof(efi_memory_descriptor);
            // The descriptor size is stored before this test, so a caller with too small a buffer
            // still learns it.
            if (*size < sizeof(efi_memory_descriptor)) return EFI_BUFFER_TOO_SMALL;
            // The map is a single free range of 16 pages that starts at ram().
            efi_memory_descriptor d{EfiConventionalMemory, 0, reinterpret_cast<uint64_t>(ram()), 0,
                                    kRam / 4096,           0};
            std::memcpy(reinterpret_cast<void*>(a2), &d, sizeof d);
            *size = sizeof d;
            return EFI_SUCCESS;
        }
        case kAllocatePages:
            // Grants only the lowest address of the range, so an allocator that picks another
            // place is refused.
            return *reinterpret_cast<uint64_t*>(a4) == reinterpret_cast<uint64_t>(ram())
                       ? EFI_SUCCESS
                       : EFI_NOT_FOUND;
    }
    // A service outside the four ends the run as a failure.
    std::abort();
}

// The model's own encoder, kept apart from the code under test. 0x20ac takes the three-byte branch
// and becomes e2 82 ac.
void put_utf8(std::string& s, uint32_t c) {
    if (c < 0x80) {
        s += char(c);
    } else if (c < 0x800) {
        s += char(0xc0 | c >> 6);
        s += char(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
        s += char(0xe0 | c >> 12);
        s += char(0x80 | ((c >> 6) & 0x3f));
        s += char(0x80 | (c & 0x3f));
    } else {
        s += char(0xf0 | c >> 18);
        s += char(0x80 | ((c >> 12) & 0x3f));
        s += char(0x80 | ((c >> 6) & 0x3f));
        s += char(0x80 | (c & 0x3f));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static efi_config_record record = [] {
        efi_config_record r{};
        r.AllocatePool = kAllocatePool;
        r.FreePool = kFreePool;
        r.GetMemoryMap = kGetMemoryMap;
        r.AllocatePages = kAllocatePages;
        r.call = firmware;
        r.is64 = 1;
        return r;
    }();
    // The record is built once, but the global pointer is set again on each run.
    efi_active_config = &record;

    // The options in a buffer of exactly their size, odd sizes included.
    auto* options = static_cast<uint8_t*>(std::malloc(size ? size : 1));
    std::memcpy(options, data, size);
    efi_loaded_image_protocol<uint64_t> image{};
    image.LoadOptionsSize = uint32_t(size);
    image.LoadOptions = reinterpret_cast<uint64_t>(options);

    // What a plain decoder makes of the first line, and the worst-case count.
    std::vector<uint16_t> units;
    // Units are little-endian and an odd last byte is ignored. The first zero or line feed ends
    // the text and is not part of it.
    for (size_t i = 0; i + 1 < size; i += 2) {
        uint16_t u = uint16_t(data[i] | data[i + 1] << 8);
        if (u == 0 || u == '\n') break;
        units.push_back(u);
    }
    // Starts at 1 for the terminator and counts each unit alone, so a surrogate pair adds 6
    // although it encodes to 4 bytes. The size can thus exceed the text's length plus one.
    size_t expected_size = 1;
    for (uint16_t u : units) expected_size += u < 0x80 ? 1 : u < 0x800 ? 2 : 3;
    std::string expected;
    for (size_t i = 0; i < units.size(); ++i) {
        uint32_t c = units[i];
        // A high surrogate joins the low one behind it: d83d de00 gives 0x10000 + 0xf400 + 0x200 =
        // 0x1f600. A surrogate without its partner becomes U+FFFD, three bytes, the same as its
        // count.
        if (c >= 0xd800 && c <= 0xdbff && i + 1 < units.size() && units[i + 1] >= 0xdc00 &&
            units[i + 1] <= 0xdfff)
            c = 0x10000 + ((c - 0xd800) << 10) + (units[++i] - 0xdc00);
        else if (c >= 0xd800 && c <= 0xdfff)
            c = 0xfffd;
        put_utf8(expected, c);
    }

    // Any access past the counted size now stops the run under ASan, even though the rest of the
    // block is allocated.
    ASAN_POISON_MEMORY_REGION(ram() + expected_size, kRam - expected_size);
    int32_t got_size = -1;
    char* line = efi_cmdline_to_utf8(reinterpret_cast<uint64_t>(&image), &got_size);
    check(line == reinterpret_cast<char*>(ram()));
    check(got_size == int32_t(expected_size));
    // The length is compared first, since a terminator in the wrong place shows there.
    check(std::strlen(line) == expected.size() && expected == line);
    // The next input uses the same block and may need more of it, so the poison must not outlive
    // this run.
    ASAN_UNPOISON_MEMORY_REGION(ram(), kRam);
    std::free(options);
    return 0;
}
