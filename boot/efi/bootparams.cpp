// Building the boot-parameter block on the PE road, where no boot loader has made one.
#include "boot/efi/bootparams.h"

#include "boot/efi/console.h"
#include "boot/efi/files.h"
#include "boot/efi/memory.h"
#include "boot/efi/protocols.h"
#include "boot/efi/services.h"
#include "boot/string.h"

namespace boot {

namespace {

// The block's pages: 16 KiB, of which the block is the first 4096 bytes.
constexpr uint64_t kBlockAlloc = 0x4000;
constexpr uint64_t kHeaderCopyOffset = 0x200;
constexpr uint64_t kHeaderCopySize = 512;
constexpr uint8_t kLoaderTypeEfi = 0x21;

constexpr bool is_surrogate(uint32_t c) { return c >= 0xd800 && c <= 0xdfff; }
constexpr bool is_high_surrogate(uint32_t c) { return c >= 0xd800 && c <= 0xdbff; }
constexpr bool is_low_surrogate(uint32_t c) { return c >= 0xdc00 && c <= 0xdfff; }

}  // namespace

char* efi_cmdline_to_utf8(uint64_t loaded_image, int32_t* size) {
    // Only 64-bit firmware starts a PE32+ application: the 64-bit layout.
    auto* image = reinterpret_cast<const efi_loaded_image_protocol<uint64_t>*>(loaded_image);
    auto* text = reinterpret_cast<const uint16_t*>(image->LoadOptions);
    const uint64_t limit = image->LoadOptionsSize / 2;  // an odd last byte is no unit

    // The first line: units up to a NUL or a line feed. Three bytes per unit from 0x800 on
    // also covers a surrogate pair, which needs four for its two units.
    uint64_t units = 0;
    uint64_t total = 1;
    if (text) {
        for (; units < limit && text[units] != 0 && text[units] != '\n'; ++units) {
            uint32_t c = text[units];
            total += c < 0x80 ? 1 : c < 0x800 ? 2 : 3;
        }
    }
    // The count is handed on as a signed 32-bit value.
    if (total > 0x7fffffff) return nullptr;

    uint64_t address = 0;
    if (efi_alloc_low_pages(total, 0, &address) != EFI_SUCCESS) return nullptr;
    auto* out = reinterpret_cast<uint8_t*>(address);
    for (uint64_t i = 0; i < units;) {
        uint32_t c = text[i++];
        if (is_high_surrogate(c) && i < units && is_low_surrogate(text[i]))
            c = 0x10000 + ((c & 0x3ff) << 10) + (text[i++] & 0x3ff);
        else if (is_surrogate(c))
            c = 0xfffd;
        // The lead byte, then 6 bits per continuation byte, highest first.
        unsigned more = c < 0x80 ? 0 : c < 0x800 ? 1 : c < 0x10000 ? 2 : 3;
        static constexpr uint8_t lead[] = {0, 0xc0, 0xe0, 0xf0};
        *out++ = uint8_t(lead[more] + (c >> 6 * more));
        while (more--) *out++ = uint8_t(0x80 + ((c >> 6 * more) & 0x3f));
    }
    *out = 0;
    *size = int32_t(total);
    return reinterpret_cast<char*>(address);
}

efi_status efi_parse_efi_option(const char* cmdline) {
    const char* p = strstr(cmdline, "efi=");
    if (!p) return EFI_SUCCESS;
    // The list runs to the end of the line: a space does not end it.
    for (p += 4; *p;) {
        if (strncmp(p, "nochunk", 7) == 0) {
            efi_read_chunk_size = ~0ull;
            p += 7;
        }
        while (*p && *p != ',') ++p;
        if (*p == ',') ++p;
    }
    return EFI_SUCCESS;
}

}  // namespace boot

using namespace boot;

boot_params* efi_make_boot_params(efi_config_record* record) {
    if (efi_config_setup(record) != EFI_SUCCESS) return nullptr;

    uint64_t image_address;
    if (efi_handle_protocol(record->image_handle, &EFI_LOADED_IMAGE_PROTOCOL_GUID,
                            &image_address) != EFI_SUCCESS) {
        efi_print("Failed to get handle for LOADED_IMAGE_PROTOCOL\n");
        return nullptr;
    }
    auto* image = reinterpret_cast<const efi_loaded_image_protocol<uint64_t>*>(image_address);

    uint64_t block = 0;
    if (efi_alloc_low_pages(kBlockAlloc, 1, &block) != EFI_SUCCESS) {
        efi_print("Failed to alloc lowmem for boot params\n");
        return nullptr;
    }
    auto* bp = reinterpret_cast<boot_params*>(block);
    memset(bp, 0, kBlockAlloc);
    // The header and the setup bytes behind it, as a boot loader would copy them.
    memcpy(reinterpret_cast<uint8_t*>(bp) + kHeaderCopyOffset,
           reinterpret_cast<const uint8_t*>(image->ImageBase) + kHeaderCopyOffset, kHeaderCopySize);
    bp->hdr.root_flags = 1;
    bp->hdr.vid_mode = 0xffff;
    bp->hdr.boot_flag = 0xaa55;
    bp->hdr.type_of_loader = kLoaderTypeEfi;

    int32_t cmdline_size = 0;
    char* cmdline = efi_cmdline_to_utf8(image_address, &cmdline_size);
    if (!cmdline) {
        efi_free_pages(kBlockAlloc, block);
        return nullptr;
    }
    const uint64_t cmdline_address = reinterpret_cast<uint64_t>(cmdline);
    bp->hdr.cmd_line_ptr = uint32_t(cmdline_address);
    bp->ext_cmd_line_ptr = uint32_t(cmdline_address >> 32);

    efi_parse_efi_option(cmdline);

    uint64_t initrd = 0, initrd_size = 0;
    efi_status status = efi_load_cmdline_files(
        image_address, cmdline, "initrd=", bp->hdr.initrd_addr_max, &initrd, &initrd_size);
    if (status != EFI_SUCCESS && (bp->hdr.xloadflags & XLF_CAN_BE_LOADED_ABOVE_4G)) {
        efi_print("Trying to load files to higher address\n");
        status =
            efi_load_cmdline_files(image_address, cmdline, "initrd=", ~0ull, &initrd, &initrd_size);
    }
    if (status != EFI_SUCCESS) {
        efi_free_pages(uint64_t(cmdline_size), cmdline_address);
        efi_free_pages(kBlockAlloc, block);
        return nullptr;
    }
    bp->hdr.ramdisk_image = uint32_t(initrd);
    bp->ext_ramdisk_image = uint32_t(initrd >> 32);
    bp->hdr.ramdisk_size = uint32_t(initrd_size);
    bp->ext_ramdisk_size = uint32_t(initrd_size >> 32);
    return bp;
}
