/*
 * Runs enter_protected_mode() on the fake machine and checks the port writes, table loads and hook
 * calls it leaves behind. The jump arrives as a thrown PmJumped, which run() catches and returns
 * so that a test can check the entry and boot_params addresses. SetUp() has to come first, because
 * it gives the switch a data segment, a working A20 line and an entry point.
 */
#include "boot/setup/pm.h"

#include <cstring>
#include <vector>

#include "tests/host/setup/setup_fixture.h"

namespace boot::testing {
namespace {

class ProtectedModeTest : public SetupTest {
  protected:
    void SetUp() override {
        SetupTest::SetUp();
        // Segment 0x9000 is linear 0x90000, the base that linear() adds, so the two must change
        // together.
        fake_machine().ds = 0x9000;
        set_far_a20(true);
        setup_boot_params.hdr.code32_start = 0x100000;
    }
    // When no jump happens, the failure is recorded and an empty PmJumped returned, so the
    // caller's checks still run.
    PmJumped run() {
        try {
            enter_protected_mode();
        } catch (const PmJumped& j) {
            return j;
        }
        ADD_FAILURE() << "no hand-over";
        return {};
    }
    static std::vector<PortAccess> writes_other_than_delay() {
        std::vector<PortAccess> v;
        for (const auto& w : fake_ports().writes())
            if (w.port != 0x80) v.push_back(w);
        return v;
    }
    static uint32_t linear(const void* p) { return 0x90000 + near_offset(p); }
};

TEST_F(ProtectedModeTest, HandsOverWithTheTablesLoaded) {
    setup_boot_params.hdr.code32_start = 0x2345000;  // a boot loader's own choice
    PmJumped j = run();
    EXPECT_EQ(j.entry, 0x2345000u);
    EXPECT_EQ(j.boot_params, linear(&setup_boot_params));

    EXPECT_EQ(fake_machine().cli_count, 1);
    // Order matters in this comparison. 0xfb leaves only bit 2 clear, the cascade input of the
    // first interrupt controller.
    EXPECT_EQ(writes_other_than_delay(), (std::vector<PortAccess>{
                                             {PortAccess::Out, 0x70, 0x80},  // NMI off
                                             {PortAccess::Out, 0xf0, 0x00},
                                             {PortAccess::Out, 0xf1, 0x00},
                                             {PortAccess::Out, 0xa1, 0xff},
                                             {PortAccess::Out, 0x21, 0xfb},
                                         }));
    // Each of those writes is followed by a delay.
    const auto& log = fake_ports().log;
    for (size_t i = 0; i + 1 < log.size(); ++i) {
        if (log[i].port != 0x80) {
            EXPECT_EQ(log[i + 1].port, 0x80) << i;
        }
    }

    ASSERT_EQ(fake_machine().idt_loads.size(), 1u);
    EXPECT_EQ(fake_machine().idt_loads[0].limit, 0);
    EXPECT_EQ(fake_machine().idt_loads[0].base, 0u);
    ASSERT_EQ(fake_machine().gdt_loads.size(), 1u);
    // A limit is the last valid offset: five descriptors of 8 bytes give 5 * 8 - 1 = 39.
    EXPECT_EQ(fake_machine().gdt_loads[0].limit, 39);
    EXPECT_EQ(fake_machine().gdt_loads[0].base, linear(setup_gdt));
    EXPECT_TRUE(fake_machine().hook_calls.empty());
}

TEST_F(ProtectedModeTest, BootLoaderHookReplacesInterruptMasking) {
    setup_boot_params.hdr.realmode_swtch = 0x12345678;
    run();
    EXPECT_EQ(fake_machine().hook_calls, std::vector<uint32_t>{0x12345678});
    EXPECT_EQ(fake_machine().cli_count, 0);
    for (const auto& w : fake_ports().writes()) EXPECT_NE(w.port, 0x70);
}

TEST_F(ProtectedModeTest, DescriptorTableBytes) {
    // A selector is the row index times 8, so the code row at index 2 is 0x10. The TSS row has
    // base 0x1000 and limit 0x67, which is 104 bytes.
    const uint8_t expected[40] = {
        0,    0,    0,    0,    0,    0,    0,    0,     //
        0,    0,    0,    0,    0,    0,    0,    0,     //
        0xff, 0xff, 0x00, 0x00, 0x00, 0x9b, 0xcf, 0x00,  // code
        0xff, 0xff, 0x00, 0x00, 0x00, 0x93, 0xcf, 0x00,  // data
        0x67, 0x00, 0x00, 0x10, 0x00, 0x89, 0x00, 0x00,  // TSS
    };
    EXPECT_EQ(std::memcmp(setup_gdt, expected, sizeof expected), 0);
    EXPECT_EQ(uintptr_t(setup_gdt) % 16, 0u);
    EXPECT_EQ(SETUP_BOOT_CS, 0x10);
    EXPECT_EQ(SETUP_BOOT_DS, 0x18);
    EXPECT_EQ(SETUP_BOOT_TSS, 0x20);
}

}  // namespace
}  // namespace boot::testing
