#include "boot/setup/a20.h"

#include <cstring>
#include <vector>

#include "boot/setup/far.h"
#include "tests/host/setup/row_name.h"
#include "tests/host/setup/setup_fixture.h"

namespace boot::testing {
namespace {

// The three ways to A20 as devices: the BIOS service (possibly late), an 8042 keyboard
// controller that takes D1/DF, and system control port A.
struct A20Machine {
    // With the defaults no method works; a test switches on just the ones it needs.
    bool bios_works = false;
    int bios_delay = 0;  // io_delays after the BIOS call before A20 comes on
    bool kbc_present = false;
    bool kbc_works = false;
    bool fast_works = false;
    uint8_t port_a = 0x01;

    // Counts down once the BIOS call has armed it; -1 means that no late switch is pending.
    int delays_left = -1;
    // Set by command 0xd1 on port 0x64, so that the next byte on port 0x60 is taken as the output
    // port value.
    bool expect_output_port = false;

    void install() {
        fake_bios().service = [this](uint8_t int_no, const bios_regs& in) {
            bios_regs out = in;
            if (int_no == 0x15 && in.ax == 0x2401 && bios_works) {
                if (bios_delay == 0)
                    set_far_a20(true);
                else
                    delays_left = bios_delay;
                out.eflags &= ~X86_EFLAGS_CF;
            }
            return out;
        };
        fake_ports().on_read = [this](uint16_t port) -> uint8_t {
            if (port == 0x64) return kbc_present ? 0x00 : 0xff;
            if (port == 0x92) return port_a;
            return 0xff;
        };
        fake_ports().on_write = [this](uint16_t port, uint8_t v) {
            if (port == 0x80 && delays_left > 0 && --delays_left == 0) set_far_a20(true);
            if (port == 0x64) expect_output_port = (v == 0xd1);
            if (port == 0x60 && expect_output_port && (v & 2) && kbc_works) set_far_a20(true);
            if (port == 0x92) {
                port_a = v;
                if ((v & 2) && fast_works) set_far_a20(true);
            }
        };
    }
};

class A20Test : public SetupTest {
  protected:
    void SetUp() override {
        SetupTest::SetUp();
        // Must follow the base SetUp and precede the first probe, because tests compare this word
        // afterwards to prove that the probe restored it.
        std::memcpy(far_memory() + 0x200, &kVector, 4);
    }
    uint32_t test_word() const {
        uint32_t v;
        std::memcpy(&v, far_memory() + 0x200, 4);
        return v;
    }
    // Delay writes occur in each probe, so they are left out to show just the accesses that
    // address a device.
    static std::vector<PortAccess> accesses_other_than_delay() {
        std::vector<PortAccess> v;
        for (const auto& a : fake_ports().log)
            if (!(a.kind == PortAccess::Out && a.port == 0x80)) v.push_back(a);
        return v;
    }
    static constexpr uint32_t kVector = 0xf000ff53;
    A20Machine machine;
};

TEST_F(A20Test, AlreadyOnCostsOneShortTest) {
    set_far_a20(true);
    EXPECT_EQ(a20_enable(), 0);
    EXPECT_TRUE(fake_bios().calls.empty());
    EXPECT_TRUE(accesses_other_than_delay().empty());
    EXPECT_EQ(fake_ports().log.size(), 1u);  // one try, one delay
    EXPECT_EQ(test_word(), kVector);
    EXPECT_EQ(far::fs(), 0x0000);
    EXPECT_EQ(far::gs(), 0xffff);
}

TEST_F(A20Test, BiosServiceFirst) {
    machine.bios_works = true;
    machine.install();
    EXPECT_EQ(a20_enable(), 0);
    ASSERT_EQ(fake_bios().calls.size(), 1u);
    EXPECT_EQ(fake_bios().calls[0].int_no, 0x15);
    EXPECT_EQ(fake_bios().calls[0].in.ax, 0x2401);
    EXPECT_TRUE(accesses_other_than_delay().empty());
    EXPECT_EQ(test_word(), kVector);
}

TEST_F(A20Test, LateBiosIsCaughtBeforeTheControllerIsWritten) {
    machine.bios_works = true;
    // The second short test makes 32 tries with one delay each, which leaves 8 of the 40 for the
    // steps after it.
    machine.bios_delay = 40;  // past the second short test, within the drain and third
    machine.kbc_present = true;
    machine.install();
    EXPECT_EQ(a20_enable(), 0);
    EXPECT_EQ(fake_bios().calls.size(), 1u);
    EXPECT_FALSE(fake_ports().writes().empty());
    // A write to 0x64, 0x60 or 0x92 here would mean that the code went on to another method
    // although the BIOS had done the job.
    for (const auto& w : fake_ports().writes()) EXPECT_EQ(w.port, 0x80);
}

TEST_F(A20Test, KeyboardControllerMethod) {
    machine.kbc_present = true;
    machine.kbc_works = true;
    machine.install();
    EXPECT_EQ(a20_enable(), 0);
    std::vector<PortAccess> commands;
    for (const auto& w : fake_ports().writes())
        if (w.port != 0x80) commands.push_back(w);
    // The order matters: 0xd1 announces the output port byte, 0xdf carries it, and the 0xff
    // command follows.
    EXPECT_EQ(commands, (std::vector<PortAccess>{{PortAccess::Out, 0x64, 0xd1},
                                                 {PortAccess::Out, 0x60, 0xdf},
                                                 {PortAccess::Out, 0x64, 0xff}}));
    EXPECT_EQ(test_word(), kVector);
}

TEST_F(A20Test, FastA20WithoutController) {
    machine.fast_works = true;
    // Bit 0 of port A resets the machine when written, so writing back 0x03 unchanged would be
    // fatal on real hardware. The expected 0x02 keeps A20 and drops that bit.
    machine.port_a = 0x03;  // fast reset bit reads back set
    machine.install();
    EXPECT_EQ(a20_enable(), 0);
    std::vector<PortAccess> writes;
    for (const auto& w : fake_ports().writes())
        if (w.port != 0x80) writes.push_back(w);
    // No controller commands; port A written with A20 on and the reset bit clear.
    EXPECT_EQ(writes, (std::vector<PortAccess>{{PortAccess::Out, 0x92, 0x02}}));
}

TEST_F(A20Test, ControllerReadingAllOnesIsAbsent) {
    machine.install();  // status reads 0xff
    EXPECT_EQ(kbc_drain(), -1);
    int status_reads = 0, data_reads = 0;
    for (const auto& a : fake_ports().log) {
        if (a.kind != PortAccess::In) continue;
        status_reads += a.port == 0x64;
        data_reads += a.port == 0x60;
    }
    // 0xff also has the "output full" bit set, so the drain fetches a byte after each of the first
    // 31 reads and gives up on the 32nd.
    EXPECT_EQ(status_reads, 32);
    EXPECT_EQ(data_reads, 31);
}

TEST_F(A20Test, StuckControllerGivesUpAfter100000Polls) {
    // 0x02 says the input buffer is still full and no output waits, so the drain can only poll.
    // That is why counting all reads below counts status reads.
    fake_ports().on_read = [](uint16_t port) -> uint8_t { return port == 0x64 ? 0x02 : 0; };
    EXPECT_EQ(kbc_drain(), -1);
    int status_reads = 0;
    for (const auto& a : fake_ports().log) status_reads += a.kind == PortAccess::In;
    EXPECT_EQ(status_reads, 100000);
}

TEST_F(A20Test, DrainEmptiesTheOutputBuffer) {
    int polls = 0;
    fake_ports().on_read = [&](uint16_t port) -> uint8_t {
        if (port != 0x64) return 0xaa;
        // Polls 1 to 3 report a byte and the fourth reports none, so three data reads are due.
        return ++polls < 4 ? 0x01 : 0x00;  // three bytes waiting, then empty
    };
    EXPECT_EQ(kbc_drain(), 0);
    int data_reads = 0;
    for (const auto& a : fake_ports().log) data_reads += a.kind == PortAccess::In && a.port == 0x60;
    EXPECT_EQ(data_reads, 3);
}

struct PassesCase {
    const char* name;
    bool kbc_present;
};

class A20Passes : public A20Test, public ::testing::WithParamInterface<PassesCase> {};

// Without a controller a pass has four tests; with one that ignores us, five.
TEST_P(A20Passes, NothingWorksAfter255Passes) {
    const bool kbc_present = GetParam().kbc_present;
    machine.kbc_present = kbc_present;
    machine.install();  // no BIOS service, port A ignored
    std::vector<int> tries;
    // Records how many tries were asked for but makes just one. Real long tests would take 2097152
    // tries, once or twice in each of 255 passes.
    auto counting_test = [&](int n) {
        tries.push_back(n);
        return a20_test(1);  // the real probe, one try
    };
    EXPECT_EQ(a20_enable_passes(counting_test), -1);
    int port_a_writes = 0, output_port_commands = 0;
    for (const auto& w : fake_ports().writes()) {
        port_a_writes += w.port == 0x92;
        output_port_commands += w.port == 0x64 && w.value == 0xd1;
    }
    EXPECT_EQ(port_a_writes, 255);
    EXPECT_EQ(output_port_commands, kbc_present ? 255 : 0);
    EXPECT_EQ(fake_bios().service_calls().size(), 255u);
    // The short tests come at the start, after the BIOS call and after the drain. A long test
    // follows the controller command, if there is one, and another follows port A.
    const std::vector<int> pass = kbc_present ? std::vector<int>{32, 32, 32, 2097152, 2097152}
                                              : std::vector<int>{32, 32, 32, 2097152};
    // Expects 1020 or 1275 tests. It has to stop the test on a mismatch, since the loop below
    // slices whole passes out of the vector.
    ASSERT_EQ(tries.size(), 255u * pass.size());
    for (size_t i = 0; i < tries.size(); i += pass.size())
        EXPECT_EQ(std::vector<int>(tries.begin() + long(i), tries.begin() + long(i + pass.size())),
                  pass);
    EXPECT_EQ(test_word(), kVector);
}

INSTANTIATE_TEST_SUITE_P(Controllers, A20Passes,
                         ::testing::Values(PassesCase{"no controller", false},
                                           PassesCase{"a controller that ignores us", true}),
                         RowName());

TEST_F(A20Test, LongTestOnWrappingMemoryRestoresTheWord) {
    EXPECT_EQ(a20_test(kA20LongTest), 0);
    EXPECT_EQ(test_word(), kVector);
    EXPECT_EQ(fake_ports().log.size(), size_t(kA20LongTest));
    fake_ports().reset();
    set_far_a20(true);
    EXPECT_NE(a20_test(kA20ShortTest), 0);
    EXPECT_EQ(fake_ports().log.size(), 1u);
    EXPECT_EQ(test_word(), kVector);
}

}  // namespace
}  // namespace boot::testing
