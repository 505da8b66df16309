// The A20 failure of the mode switch, with the gate replaced at link time: the real one
// would spend 255 passes of millions of probes before it gave up.
#include "boot/setup/a20.h"
#include "boot/setup/pm.h"
#include "tests/host/setup/setup_fixture.h"

namespace boot {
int a20_enable() { return -1; }
}  // namespace boot

namespace boot::testing {
namespace {

class ProtectedModeFailTest : public SetupTest {};

TEST_F(ProtectedModeFailTest, A20FailureHaltsBeforeTheHardwareSteps) {
    EXPECT_THROW(enter_protected_mode(), Halted);
    EXPECT_EQ(fake_bios().screen, "A20 gate not responding, unable to boot...\r\n");
    for (const auto& w : fake_ports().writes())
        EXPECT_TRUE(w.port == 0x70 || w.port == 0x80) << std::hex << w.port;
    EXPECT_TRUE(fake_machine().gdt_loads.empty());
    EXPECT_TRUE(fake_machine().idt_loads.empty());
}

}  // namespace
}  // namespace boot::testing
