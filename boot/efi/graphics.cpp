#include "boot/efi/graphics.h"

#include "boot/efi/config.h"
#include "boot/efi/handles.h"
#include "boot/efi/services.h"
#include "boot/string.h"

namespace boot {

namespace {

constexpr uint8_t kVideoTypeEfi = 0x70;
constexpr uint32_t kCapabilitiesFromFirmware = 1;  // no machine-specific corrections

// Position and width of the lowest run of one bits of a colour mask.
void mask_field(uint32_t mask, uint8_t* size, uint8_t* pos) {
    *size = *pos = 0;
    if (!mask) return;
    unsigned shift = __builtin_ctz(mask);
    uint32_t run = mask >> shift;
    *pos = uint8_t(shift);
    *size = uint8_t(~run ? __builtin_ctz(~run) : 32);
}

struct gop_choice {
    efi_graphics_output_mode_information info;
    uint64_t frame_buffer;
};

// The first console device whose mode can be queried, else the first such handle at all.
bool choose_gop(uint64_t list, uint64_t count, gop_choice* chosen) {
    const bool is64 = efi_config_get()->is64;
    bool found = false;
    for (uint64_t i = 0; i < count; ++i) {
        uint64_t handle = efi_handle_at(list, i);
        uint64_t gop;
        if (efi_handle_protocol(handle, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, &gop) != EFI_SUCCESS)
            continue;
        uint64_t con_out;
        const bool console =
            efi_handle_protocol(handle, &EFI_CONSOLE_OUT_DEVICE_GUID, &con_out) == EFI_SUCCESS;
        uint64_t mode = efi_read_member(gop, EFI_MEMBER(efi_graphics_output_protocol, Mode));
        uint32_t current = efi_read_field<uint32_t>(
            mode, EFI_MEMBER(efi_graphics_output_protocol_mode, Mode), is64);
        uint64_t info_size, info;
        if (efi_gop_query_mode(gop, current, &info_size, &info) != EFI_SUCCESS) continue;
        uint64_t frame_buffer = efi_read_field<uint64_t>(
            mode, EFI_MEMBER(efi_graphics_output_protocol_mode, FrameBufferBase), is64);
        // lfb_base has 32 bits and the kernel reads no other base: a frame buffer above
        // 4 GiB would be drawn at the wrong address, so such a display is not described.
        if (frame_buffer >> 32) continue;
        if (!found || console) {
            memcpy(&chosen->info, reinterpret_cast<const void*>(info), sizeof chosen->info);
            chosen->frame_buffer = frame_buffer;
            found = true;
        }
        if (console) break;
    }
    return found;
}

// true when the GOP pass has settled the description (described, or no GOP handle).
bool gop_pass(screen_info* si, uint64_t list, uint64_t count) {
    gop_choice c;
    bool done = count == 0 || choose_gop(list, count, &c);
    efi_free_pool(list);
    if (!done || count == 0) return done;

    si->orig_video_isVGA = kVideoTypeEfi;
    si->lfb_width = uint16_t(c.info.HorizontalResolution);
    si->lfb_height = uint16_t(c.info.VerticalResolution);
    si->pages = 1;
    si->lfb_base = uint32_t(c.frame_buffer);
    efi_setup_pixel_info(si, c.info.PixelsPerScanLine, c.info.PixelInformation, c.info.PixelFormat);
    si->capabilities |= kCapabilitiesFromFirmware;
    si->lfb_size = uint32_t(si->lfb_linelength) * si->lfb_height;
    return true;
}

void uga_pass(screen_info* si) {
    uint64_t list, count;
    if (efi_locate_handle_list(&EFI_UGA_DRAW_PROTOCOL_GUID, &list, &count, nullptr) !=
            EFI_SUCCESS ||
        !list)
        return;
    uint32_t width = 0, height = 0;
    bool chosen = false;
    for (uint64_t i = 0; i < count; ++i) {
        uint64_t handle = efi_handle_at(list, i);
        uint64_t uga;
        if (efi_handle_protocol(handle, &EFI_UGA_DRAW_PROTOCOL_GUID, &uga) != EFI_SUCCESS) continue;
        // Only whether the handle is a PCI device counts, not the call's answer.
        uint64_t pci;
        efi_handle_protocol(handle, &EFI_PCI_IO_PROTOCOL_GUID, &pci);
        uint32_t h = 0, v = 0, depth = 0, refresh = 0;
        if (efi_uga_get_mode(uga, &h, &v, &depth, &refresh) != EFI_SUCCESS) continue;
        if (!chosen || pci) {
            width = h;
            height = v;
        }
        if (pci) break;
        chosen = true;
    }
    efi_free_pool(list);
    if (!width && !height) return;
    si->orig_video_isVGA = kVideoTypeEfi;
    si->lfb_width = uint16_t(width);
    si->lfb_height = uint16_t(height);
    // Depth 32 with the colour fields of blue-green-red order; UGA gives no line length.
    efi_setup_pixel_info(si, 0, {}, PixelBlueGreenRedReserved8BitPerColor);
}

}  // namespace

void efi_setup_pixel_info(screen_info* si, uint32_t pixels_per_scan_line, efi_pixel_bitmask masks,
                          uint32_t pixel_format) {
    uint8_t* f = &si->red_size;  // red, green, blue, reserved: size and position each
    // The two 32-bit formats are the masks of their byte order: depth 32, four bytes a pixel.
    if (pixel_format == PixelRedGreenBlueReserved8BitPerColor)
        masks = {0x000000ff, 0x0000ff00, 0x00ff0000, 0xff000000};
    else if (pixel_format == PixelBlueGreenRedReserved8BitPerColor)
        masks = {0x00ff0000, 0x0000ff00, 0x000000ff, 0xff000000};
    if (pixel_format == PixelRedGreenBlueReserved8BitPerColor ||
        pixel_format == PixelBlueGreenRedReserved8BitPerColor || pixel_format == PixelBitMask) {
        const uint32_t m[4] = {masks.RedMask, masks.GreenMask, masks.BlueMask, masks.ReservedMask};
        unsigned depth = 0;
        for (unsigned i = 0; i < 4; ++i, f += 2) {
            mask_field(m[i], &f[0], &f[1]);
            depth += f[0];
        }
        si->lfb_depth = uint16_t(depth);
        si->lfb_linelength = uint16_t(depth * uint64_t(pixels_per_scan_line) / 8);
    } else {
        memset(f, 0, 8);
        si->lfb_depth = 4;
        si->lfb_linelength = uint16_t(si->lfb_width / 2);
    }
}

void efi_setup_graphics(boot_params* bp) {
    screen_info* si = &bp->screen_info;
    memset(si, 0, sizeof *si);
    uint64_t list, count;
    efi_status status =
        efi_locate_handle_list(&EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, &list, &count, nullptr);
    if (status == EFI_SUCCESS && !list) return;  // the size query itself succeeded
    if (status == EFI_SUCCESS && gop_pass(si, list, count)) return;
    uga_pass(si);
}

}  // namespace boot
