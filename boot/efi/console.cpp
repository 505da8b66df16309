// Firmware console output. Nothing is buffered, so no text is too long to print.
#include "boot/efi/console.h"

#include "boot/efi/config.h"
#include "boot/efi/services.h"

namespace boot {

void efi_print_utf16(const uint16_t* text) {
    efi_output_string(efi_config_get()->text_output, text);
}

void efi_print(const char* text) {
    for (const char* p = text; *p; ++p) {
        uint16_t unit[2] = {uint8_t(*p), 0};
        if (*p == '\n') {
            uint16_t cr[2] = {0x000d, 0};
            efi_print_utf16(cr);
        }
        efi_print_utf16(unit);
    }
}

}  // namespace boot
