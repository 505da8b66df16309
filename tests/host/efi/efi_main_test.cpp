// efi_main's order and messages, the option-ROM records and the descriptor table.
#include "boot/efi/efi_main.h"

#include <cstring>

#include "tests/host/efi/boot_test.h"

namespace boot {
// The processor side of the descriptor-table load, recorded.
std::vector<efi_gdt_pointer> loaded_gdts;
void efi_load_gdt(const efi_gdt_pointer* pointer) { loaded_gdts.push_back(*pointer); }
}  // namespace boot

namespace boot::testing {
namespace {

}  // namespace
}  // namespace boot::testing
