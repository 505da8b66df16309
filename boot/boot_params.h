// The boot-parameter block handed from the boot image to the kernel, laid out as the x86
// boot protocol 2.13 defines it: 4096 bytes, packed, with the setup header at 0x1f1.
#pragma once

#include "boot/base.h"
#include "boot/layout.h"

namespace boot {

// One memory-map entry (x86 boot protocol, E820 table).
struct BOOT_PACKED e820_entry {
    // Packing drops the four tail bytes that 8-byte alignment would add, so entries lie 20 bytes
    // apart, not 24. Entry 1 of the block's table starts at 0x2d0 + 20 = 0x2e4, which leaves its
    // 64-bit fields unaligned.
    uint64_t addr;
    uint64_t size;
    uint32_t type;
};
BOOT_ASSERT_SIZE(e820_entry, 20);

// The fixed underlying type gives these constants the width and signedness of the entry's type
// field, so comparisons need no conversion.
enum : uint32_t {
    E820_RAM = 1,
    E820_RESERVED = 2,
    E820_ACPI = 3,
    E820_NVS = 4,
    E820_UNUSABLE = 5,
    E820_PMEM = 7,
};

// A record of the setup_data chain; the payload follows at offset 0x10.
struct BOOT_PACKED setup_data {
    // Physical address of the next record, zero in the last one. It is an integer rather than a
    // pointer so that the layout stays the same in programs with 32-bit pointers.
    uint64_t next;
    uint32_t type;
    // Counts the payload alone: a record takes 0x10 + len bytes in memory.
    uint32_t len;
    // A flexible array adds nothing to sizeof(setup_data), which stays 16.
    uint8_t data[];
};
BOOT_ASSERT_OFFSET(setup_data, data, 0x10);

// SETUP_E820_EXT carries the memory-map entries that do not fit in the 128 slots of e820_map.
enum : uint32_t {
    SETUP_E820_EXT = 1,
    SETUP_PCI = 3,
};

// Text screen or frame-buffer description (x86 boot protocol, screen_info).
struct BOOT_PACKED screen_info {
    uint8_t orig_x;
    uint8_t orig_y;
    uint16_t ext_mem_k;
    uint16_t orig_video_page;
    uint8_t orig_video_mode;
    uint8_t orig_video_cols;
    uint8_t flags;
    uint8_t unused2;
    uint16_t orig_video_ega_bx;
    uint16_t unused3;
    uint8_t orig_video_lines;
    uint8_t orig_video_isVGA;
    uint16_t orig_video_points;
    uint16_t lfb_width;
    uint16_t lfb_height;
    uint16_t lfb_depth;
    uint32_t lfb_base;
    uint32_t lfb_size;
    // These two have no offset check of their own, but the checks on lfb_size (0x1c) and
    // lfb_linelength (0x24) leave exactly 0x20 and 0x22 for them.
    uint16_t cl_magic, cl_offset;
    uint16_t lfb_linelength;
    // In each size and position pair the size is a count of bits and the position is the lowest
    // bit: size 8 at position 16 means bits 16 to 23 of a pixel.
    uint8_t red_size;
    uint8_t red_pos;
    uint8_t green_size;
    uint8_t green_pos;
    uint8_t blue_size;
    uint8_t blue_pos;
    uint8_t rsvd_size;
    uint8_t rsvd_pos;
    uint16_t vesapm_seg;
    uint16_t vesapm_off;
    uint16_t pages;
    uint16_t vesa_attributes;
    // Lies at 0x36, which is not a multiple of four. Without packing it would move to 0x38 and the
    // record would outgrow its 64 bytes.
    uint32_t capabilities;
    uint8_t unused4[6];
};
BOOT_ASSERT_SIZE(screen_info, 64);
BOOT_ASSERT_OFFSET(screen_info, orig_x, 0x00);
BOOT_ASSERT_OFFSET(screen_info, orig_y, 0x01);
BOOT_ASSERT_OFFSET(screen_info, ext_mem_k, 0x02);
BOOT_ASSERT_OFFSET(screen_info, orig_video_page, 0x04);
BOOT_ASSERT_OFFSET(screen_info, orig_video_mode, 0x06);
BOOT_ASSERT_OFFSET(screen_info, orig_video_cols, 0x07);
BOOT_ASSERT_OFFSET(screen_info, flags, 0x08);
BOOT_ASSERT_OFFSET(screen_info, orig_video_ega_bx, 0x0a);
BOOT_ASSERT_OFFSET(screen_info, orig_video_lines, 0x0e);
BOOT_ASSERT_OFFSET(screen_info, orig_video_isVGA, 0x0f);
BOOT_ASSERT_OFFSET(screen_info, orig_video_points, 0x10);
BOOT_ASSERT_OFFSET(screen_info, lfb_width, 0x12);
BOOT_ASSERT_OFFSET(screen_info, lfb_height, 0x14);
BOOT_ASSERT_OFFSET(screen_info, lfb_depth, 0x16);
BOOT_ASSERT_OFFSET(screen_info, lfb_base, 0x18);
BOOT_ASSERT_OFFSET(screen_info, lfb_size, 0x1c);
BOOT_ASSERT_OFFSET(screen_info, lfb_linelength, 0x24);
BOOT_ASSERT_OFFSET(screen_info, red_size, 0x26);
BOOT_ASSERT_OFFSET(screen_info, red_pos, 0x27);
BOOT_ASSERT_OFFSET(screen_info, green_size, 0x28);
BOOT_ASSERT_OFFSET(screen_info, green_pos, 0x29);
BOOT_ASSERT_OFFSET(screen_info, blue_size, 0x2a);
BOOT_ASSERT_OFFSET(screen_info, blue_pos, 0x2b);
BOOT_ASSERT_OFFSET(screen_info, rsvd_size, 0x2c);
BOOT_ASSERT_OFFSET(screen_info, rsvd_pos, 0x2d);
BOOT_ASSERT_OFFSET(screen_info, pages, 0x32);
BOOT_ASSERT_OFFSET(screen_info, capabilities, 0x36);

// The EFI hand-over record (x86 boot protocol, efi_info).
struct BOOT_PACKED efi_boot_info {
    // Four characters without a terminator, so compare exactly four bytes and use no string
    // function.
    char efi_loader_signature[4];
    uint32_t efi_systab;
    // The stride for walking the EFI memory map. Firmware may use descriptors larger than the
    // structure a reader knows, so stepping by sizeof would drift.
    uint32_t efi_memdesc_size;
    uint32_t efi_memdesc_version;
    uint32_t efi_memmap;
    uint32_t efi_memmap_size;
    // The high halves sit after the other fields rather than beside their low halves, efi_systab
    // and efi_memmap.
    uint32_t efi_systab_hi;
    uint32_t efi_memmap_hi;
};
// The record fills 0x1c0 to 0x1e0. The first stretch cleared by scrub_boot_params ends at 0x1c0,
// so this record survives a scrub.
BOOT_ASSERT_SIZE(efi_boot_info, 32);

// The setup header (x86 boot protocol 2.13), at 0x1f1 of the image and of the block.
struct BOOT_PACKED boot_setup_header {
    // This single byte puts root_flags at offset 1 of the header. Unpacked, the compiler would
    // align root_flags to offset 2 and break the protocol's layout.
    uint8_t setup_sects;
    uint16_t root_flags;
    uint32_t syssize;
    uint16_t ram_size;
    uint16_t vid_mode;
    uint16_t root_dev;
    uint16_t boot_flag;
    // A two-byte short jump whose displacement counts from 0x202. To land just past this header,
    // at 0x268, the displacement is 0x66.
    uint8_t jump[2];
    char header[4];
    // The major number is in the high byte and the minor in the low byte, so 2.13 reads as 0x020d.
    uint16_t version;
    uint32_t realmode_swtch;
    uint16_t start_sys_seg;
    uint16_t kernel_version;
    uint8_t type_of_loader;
    uint8_t loadflags;
    uint16_t setup_move_size;
    uint32_t code32_start;
    uint32_t ramdisk_image;
    uint32_t ramdisk_size;
    uint32_t bootsect_kludge;
    uint16_t heap_end_ptr;
    uint8_t ext_loader_ver;
    uint8_t ext_loader_type;
    // The low half of the address. The setup variant of the command-line code reads this field
    // alone, while the other variant joins it with ext_cmd_line_ptr.
    uint32_t cmd_line_ptr;
    // An inclusive limit: the address of the last byte an initrd may occupy, not the one after it.
    uint32_t initrd_addr_max;
    uint32_t kernel_alignment;
    uint8_t relocatable_kernel;
    uint8_t min_alignment;
    uint16_t xloadflags;
    uint32_t cmdline_size;
    uint32_t hardware_subarch;
    uint64_t hardware_subarch_data;
    uint32_t payload_offset;
    uint32_t payload_length;
    // Head of the setup_data chain, zero when there is none.
    uint64_t setup_data;
    uint64_t pref_address;
    uint32_t init_size;
    uint32_t handover_offset;
};
// 0x1f1 + 0x77 = 0x268, where unused_268 and a scrub stretch begin. A longer header would need
// both adjusted, or a scrub would wipe its new fields.
BOOT_ASSERT_SIZE(boot_setup_header, 0x77);

// Each unused_ member is named after its own offset and sized to reach the next field. When one is
// turned into a real field, keep the total unchanged and check the new field against the stretches
// in scrub_boot_params.
struct BOOT_PACKED boot_params {
    ::boot::screen_info screen_info;
    uint8_t apm_bios_info[20];
    uint8_t unused_054[12];
    struct BOOT_PACKED {
        uint32_t signature;
        uint32_t command;
        uint32_t event;
        uint32_t perf_level;
    } ist_info;
    uint8_t unused_070[48];
    uint8_t sys_desc_table[16];
    uint8_t unused_0b0[16];
    // These high halves lie in the first scrub stretch. After a scrub they are zero, so the joined
    // ramdisk and command-line values fall back to their low 32 bits.
    uint32_t ext_ramdisk_image;
    uint32_t ext_ramdisk_size;
    uint32_t ext_cmd_line_ptr;
    uint8_t unused_0cc[116];
    uint8_t edid_info[128];
    efi_boot_info efi_info;
    uint32_t alt_mem_k;
    uint32_t scratch;
    // A byte can count to 255, but e820_map has 128 slots. The count lies outside the scrub
    // stretches, as does the table.
    uint8_t e820_entries;
    uint8_t unused_1e9[2];
    uint8_t kbd_status;
    uint8_t unused_1ec[3];
    // Lies inside the stretch 0x1eb to 0x1f1, so a scrub clears it too and a second call returns
    // at once.
    uint8_t sentinel;
    uint8_t unused_1f0;
    boot_setup_header hdr;
    uint8_t unused_268[104];
    e820_entry e820_map[128];
    // A scrub clears this area in part: 0xcd0 to 0xd00 and 0xeec to 0x1000 are zeroed, while 0xd00
    // to 0xeec keeps its contents.
    uint8_t unused_cd0[816];
};
// The BP_ constants come from boot/layout.h. Checking them here makes the build fail if they and
// this structure drift apart.
BOOT_ASSERT_SIZE(boot_params, BP_SIZE);
BOOT_ASSERT_OFFSET(boot_params, screen_info, 0x000);
BOOT_ASSERT_OFFSET(boot_params, apm_bios_info, 0x040);
BOOT_ASSERT_OFFSET(boot_params, ist_info, 0x060);
BOOT_ASSERT_OFFSET(boot_params, sys_desc_table, 0x0a0);
BOOT_ASSERT_OFFSET(boot_params, ext_ramdisk_image, 0x0c0);
BOOT_ASSERT_OFFSET(boot_params, ext_ramdisk_size, 0x0c4);
BOOT_ASSERT_OFFSET(boot_params, ext_cmd_line_ptr, 0x0c8);
BOOT_ASSERT_OFFSET(boot_params, edid_info, 0x140);
BOOT_ASSERT_OFFSET(boot_params, efi_info, 0x1c0);
BOOT_ASSERT_OFFSET(boot_params, efi_info.efi_loader_signature, 0x1c0);
BOOT_ASSERT_OFFSET(boot_params, efi_info.efi_systab, 0x1c4);
BOOT_ASSERT_OFFSET(boot_params, efi_info.efi_memdesc_size, 0x1c8);
BOOT_ASSERT_OFFSET(boot_params, efi_info.efi_memdesc_version, 0x1cc);
BOOT_ASSERT_OFFSET(boot_params, efi_info.efi_memmap, 0x1d0);
BOOT_ASSERT_OFFSET(boot_params, efi_info.efi_memmap_size, 0x1d4);
BOOT_ASSERT_OFFSET(boot_params, efi_info.efi_systab_hi, 0x1d8);
BOOT_ASSERT_OFFSET(boot_params, efi_info.efi_memmap_hi, 0x1dc);
BOOT_ASSERT_OFFSET(boot_params, alt_mem_k, 0x1e0);
BOOT_ASSERT_OFFSET(boot_params, scratch, BP_SCRATCH);
BOOT_ASSERT_OFFSET(boot_params, e820_entries, 0x1e8);
BOOT_ASSERT_OFFSET(boot_params, kbd_status, 0x1eb);
BOOT_ASSERT_OFFSET(boot_params, sentinel, BP_SENTINEL);
BOOT_ASSERT_OFFSET(boot_params, hdr, BP_HDR);
BOOT_ASSERT_OFFSET(boot_params, hdr.setup_sects, 0x1f1);
BOOT_ASSERT_OFFSET(boot_params, hdr.root_flags, 0x1f2);
BOOT_ASSERT_OFFSET(boot_params, hdr.syssize, 0x1f4);
BOOT_ASSERT_OFFSET(boot_params, hdr.ram_size, 0x1f8);
BOOT_ASSERT_OFFSET(boot_params, hdr.vid_mode, 0x1fa);
BOOT_ASSERT_OFFSET(boot_params, hdr.root_dev, 0x1fc);
BOOT_ASSERT_OFFSET(boot_params, hdr.boot_flag, 0x1fe);
BOOT_ASSERT_OFFSET(boot_params, hdr.jump, 0x200);
BOOT_ASSERT_OFFSET(boot_params, hdr.header, 0x202);
BOOT_ASSERT_OFFSET(boot_params, hdr.version, 0x206);
BOOT_ASSERT_OFFSET(boot_params, hdr.realmode_swtch, 0x208);
BOOT_ASSERT_OFFSET(boot_params, hdr.start_sys_seg, 0x20c);
BOOT_ASSERT_OFFSET(boot_params, hdr.kernel_version, 0x20e);
BOOT_ASSERT_OFFSET(boot_params, hdr.type_of_loader, 0x210);
BOOT_ASSERT_OFFSET(boot_params, hdr.loadflags, BP_LOADFLAGS);
BOOT_ASSERT_OFFSET(boot_params, hdr.setup_move_size, 0x212);
BOOT_ASSERT_OFFSET(boot_params, hdr.code32_start, BP_CODE32_START);
BOOT_ASSERT_OFFSET(boot_params, hdr.ramdisk_image, 0x218);
BOOT_ASSERT_OFFSET(boot_params, hdr.ramdisk_size, 0x21c);
BOOT_ASSERT_OFFSET(boot_params, hdr.bootsect_kludge, 0x220);
BOOT_ASSERT_OFFSET(boot_params, hdr.heap_end_ptr, 0x224);
BOOT_ASSERT_OFFSET(boot_params, hdr.ext_loader_ver, 0x226);
BOOT_ASSERT_OFFSET(boot_params, hdr.ext_loader_type, 0x227);
BOOT_ASSERT_OFFSET(boot_params, hdr.cmd_line_ptr, BP_CMD_LINE_PTR);
BOOT_ASSERT_OFFSET(boot_params, hdr.initrd_addr_max, 0x22c);
BOOT_ASSERT_OFFSET(boot_params, hdr.kernel_alignment, BP_KERNEL_ALIGNMENT);
BOOT_ASSERT_OFFSET(boot_params, hdr.relocatable_kernel, 0x234);
BOOT_ASSERT_OFFSET(boot_params, hdr.min_alignment, 0x235);
BOOT_ASSERT_OFFSET(boot_params, hdr.xloadflags, 0x236);
BOOT_ASSERT_OFFSET(boot_params, hdr.cmdline_size, 0x238);
BOOT_ASSERT_OFFSET(boot_params, hdr.hardware_subarch, 0x23c);
BOOT_ASSERT_OFFSET(boot_params, hdr.hardware_subarch_data, 0x240);
BOOT_ASSERT_OFFSET(boot_params, hdr.payload_offset, 0x248);
BOOT_ASSERT_OFFSET(boot_params, hdr.payload_length, 0x24c);
BOOT_ASSERT_OFFSET(boot_params, hdr.setup_data, 0x250);
BOOT_ASSERT_OFFSET(boot_params, hdr.pref_address, 0x258);
BOOT_ASSERT_OFFSET(boot_params, hdr.init_size, 0x260);
BOOT_ASSERT_OFFSET(boot_params, hdr.handover_offset, 0x264);
BOOT_ASSERT_OFFSET(boot_params, e820_map, 0x2d0);

// Composite 64-bit values, joined the same way by every reader.
inline uint64_t boot_cmd_line_address(const boot_params& bp) {
    // The cast comes before the shift because shifting a 32-bit value by 32 is undefined. A low
    // half of 0x1000 with a high half of 1 gives 0x100001000. Zero in both halves gives 0, which
    // the command-line search takes as no line.
    return bp.hdr.cmd_line_ptr | (uint64_t(bp.ext_cmd_line_ptr) << 32);
}
inline uint64_t boot_ramdisk_address(const boot_params& bp) {
    return bp.hdr.ramdisk_image | (uint64_t(bp.ext_ramdisk_image) << 32);
}
// Judge whether a ramdisk is present by this joined size: one of exactly 4 GiB has a low half of
// zero and a high half of 1.
inline uint64_t boot_ramdisk_size(const boot_params& bp) {
    return bp.hdr.ramdisk_size | (uint64_t(bp.ext_ramdisk_size) << 32);
}

// A builder that copied more of the image than the header carries the image's 0xff
// sentinel; the fields it left with image bytes are zeroed. A zero sentinel: untouched.
void scrub_boot_params(boot_params* bp);

}  // namespace boot
