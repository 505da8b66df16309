// The seams under the setup's BIOS door for the video tests: the segment registers that
// bios_regs_init reads, and bios_call itself, which hands every call to the FakeVideo of
// the running test.
#include "boot/setup/hw.h"
#include "tests/host/setup/video_fake.h"

namespace boot::testing {
extern FakeVideo* g_video;
}  // namespace boot::testing

namespace boot::hw {
uint16_t ds() { return 0x1000; }
uint16_t gs() { return 0; }
}  // namespace boot::hw

extern "C" void bios_call(uint8_t int_no, const boot::bios_regs* ireg, boot::bios_regs* oreg) {
    boot::bios_regs result;
    boot::testing::g_video->handle(int_no, *ireg, result);
    if (oreg) *oreg = result;
}
