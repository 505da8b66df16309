#include "boot/setup/main.h"

#include <cstring>
#include <string>
#include <vector>

#include "boot/layout.h"
#include "boot/setup/console.h"
#include "tests/host/setup/row_name.h"
#include "tests/host/setup/setup_fixture.h"
#include "tests/host/setup/video_fake.h"

namespace boot::testing {
namespace {

const char kAncient[] = "WARNING: Ancient bootloader, some functionality may be limited!\r\n";

class MainStepTest : public SetupTest {
  protected:
    void SetUp() override {
        SetupTest::SetUp();
        // Cleared so that no test sees an old-style command line it did not set up.
        old_cmd_line_magic = old_cmd_line_offset = 0;
    }
    // A BIOS that answers int_no/ah with out (carry clear) and leaves every other call
    // as it came (carry set).
    static void answer(uint8_t int_no, uint8_t ah, bios_regs out) {
        // Captures by value because the lambda outlives this call and its arguments. AL is not
        // compared, so one answer covers all subfunctions of ah.
        fake_bios().service = [=](uint8_t n, const bios_regs& in) {
            return n == int_no && in.ah == ah ? clear_carry(out) : in;
        };
    }
};

TEST_F(MainStepTest, OldCommandLineProtocol) {
    struct Case {
        uint32_t cmd_line_ptr;  // the boot loader's own
        uint16_t magic, offset, move_size;
        uint32_t expected;
    };
    // An offset below move_size lies in the moved setup, so the data segment 0x1000 applies:
    // 0x7fff gives 0x17fff. From move_size on, segment 0x9000 applies: 0x8000 gives 0x98000.
    const Case cases[] = {
        {0, 0xA33F, 0x1000, 0x8000, 0x1000 * 16 + 0x1000},  // inside the moved setup
        {0, 0xA33F, 0x9000, 0x8000, 0x99000},               // beyond it: segment 0x9000
        {0, 0xA33F, 0x8000, 0x8000, 0x98000},               // the first offset beyond it
        {0, 0xA33F, 0x7fff, 0x8000, 0x17fff},
        {0x20000, 0xA33F, 0x1000, 0x8000, 0x20000},  // a modern pointer wins
        {0, 0xA33E, 0x1000, 0x8000, 0},              // no magic, no command line
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << "cmd_line_ptr 0x" << c.cmd_line_ptr
                                          << " magic 0x" << c.magic << " offset 0x" << c.offset);
        setup_boot_params.hdr.cmd_line_ptr = c.cmd_line_ptr;
        setup_boot_params.hdr.setup_move_size = c.move_size;
        old_cmd_line_magic = c.magic;
        old_cmd_line_offset = c.offset;
        use_old_cmd_line();
        EXPECT_EQ(setup_boot_params.hdr.cmd_line_ptr, c.expected);
    }
}

TEST_F(MainStepTest, HeapEndsBelowTheStack) {
    struct Case {
        uint16_t heap_end_ptr, stack_pointer;
        uintptr_t expected;  // setup_heap_end's offset; the heap start means empty
    };
    // An invented address that is only compared, never read or written through.
    constexpr uintptr_t start = 0x4980;
    // The end is the lower of heap_end_ptr + 512 and stack - 512, and not below the start. For
    // 0x8000 and 0x8300 these are 0x8200 and 0x8100, so 0x8100 wins. A stack of 0x4b00 gives
    // 0x4900, below the start, so the heap is empty.
    const Case cases[] = {
        {0x4980, 0xfff0, 0x4b80},  // the boot loader's heap, well below the stack
        {0xfe00, 0xfff0, 0xfdf0},  // 0xfe00 + 512 is the segment's end: the stack decides
        {0xfe00, 0xfffc, 0xfdfc},  // a stack at the segment's top
        {0x8000, 0x8300, 0x8100},  // heap end above stack - 512
        {0x4980, 0x4c00, 0x4a00},  // a stack close above the image
        {0x4980, 0x4b00, start},   // no room above the image at all
        {0x4980, 0x0100, start},   // a stack pointer below 512 does not wrap
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << "heap_end_ptr 0x" << c.heap_end_ptr
                                          << " stack 0x" << c.stack_pointer);
        // Both pointers are set again for each row, since the row before moved the end.
        setup_heap = setup_heap_end = reinterpret_cast<char*>(start);
        setup_boot_params.hdr.loadflags = LOADED_HIGH | CAN_USE_HEAP;
        setup_boot_params.hdr.heap_end_ptr = c.heap_end_ptr;
        set_heap_limit(c.stack_pointer);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(setup_heap_end), c.expected);
        EXPECT_EQ(fake_bios().screen, "");
    }
    // The invented addresses must not remain as a heap that later code might allocate from.
    setup_heap = setup_heap_end = nullptr;
}

TEST_F(MainStepTest, BootLoaderWithoutHeapIsWarnedAbout) {
    char image_end[1];
    setup_heap = setup_heap_end = image_end;
    setup_boot_params.hdr.loadflags = LOADED_HIGH;
    setup_boot_params.hdr.heap_end_ptr = 0xfe00;
    set_heap_limit(0xfff0);
    // heap_end_ptr holds a usable value, but without CAN_USE_HEAP it is ignored and the heap stays
    // empty.
    EXPECT_EQ(setup_heap_end, image_end);
    EXPECT_EQ(fake_bios().screen, kAncient);
    // image_end goes out of scope here, so the globals must let go of it.
    setup_heap = setup_heap_end = nullptr;
}

TEST_F(MainStepTest, KeyboardFlagsAndTypematicRate) {
    bios_regs flags{};
    flags.al = 0x20;  // num lock
    // A non-zero AH, to show that only AL reaches kbd_status.
    flags.ah = 0x55;
    answer(0x16, 0x02, flags);
    keyboard_init();
    EXPECT_EQ(setup_boot_params.kbd_status, 0x20);
    auto calls = fake_bios().service_calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].int_no, 0x16);
    // The typematic request follows the flags request, with a zero rate and delay in BX.
    EXPECT_EQ(calls[1].in.ax, 0x0305);
    EXPECT_EQ(calls[1].in.bx, 0);
}

TEST_F(MainStepTest, SystemTableCopiesItsLengthAtMostSixteen) {
    struct Case {
        uint16_t length;
        size_t copied;
    };
    // The length word itself belongs to the copy: a length of 8 copies 08 00 a2 through a7 and
    // leaves the last eight bytes zero. 0x20 is cut to 16, the size of the destination.
    for (const Case& c : {Case{0x20, 16}, Case{8, 8}, Case{16, 16}, Case{0, 0}}) {
        SCOPED_TRACE(::testing::Message() << "table length " << c.length);
        std::memset(setup_boot_params.sys_desc_table, 0, 16);
        // The linear address of F000:E6F5, which the answer below returns in ES:BX.
        uint8_t* table = far_memory() + 0xf0000 + 0xe6f5;
        for (int i = 0; i < 32; ++i) table[i] = uint8_t(0xa0 + i);
        std::memcpy(table, &c.length, 2);
        bios_regs out{};
        out.es = 0xf000;
        out.bx = 0xe6f5;
        answer(0x15, 0xc0, out);

        EXPECT_EQ(query_sys_desc_table(), 0);
        uint8_t expected[16] = {};
        std::memcpy(expected, table, c.copied);
        EXPECT_EQ(0, std::memcmp(setup_boot_params.sys_desc_table, expected, 16));
    }
}

TEST_F(MainStepTest, SystemTableRefusedByTheBios) {
    // Filled with a non-zero pattern so that a copy made despite the refusal would be visible.
    std::memset(far_memory(), 0x11, 0x100);  // where ES:BX would point if it were read
    EXPECT_EQ(query_sys_desc_table(), -1);
    const uint8_t zero[16] = {};
    EXPECT_EQ(0, std::memcmp(setup_boot_params.sys_desc_table, zero, 16));
}

TEST_F(MainStepTest, SpeedStepOnlyFromLevelSix) {
    bios_regs out{};
    out.eax = 0x47534943;
    out.ebx = 0x11;
    out.ecx = 0x22;
    out.edx = 0x33;
    fake_bios().service = [=](uint8_t, const bios_regs&) { return out; };  // carry set

    cpu_record.level = 5;
    query_ist();
    // The level is tested before the BIOS is asked, so a level 5 processor causes no call at all.
    // The log is not cleared afterwards, and the count of one below relies on that.
    EXPECT_TRUE(fake_bios().service_calls().empty());
    EXPECT_EQ(setup_boot_params.ist_info.signature, 0u);

    cpu_record.level = 6;
    query_ist();
    auto calls = fake_bios().service_calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].int_no, 0x15);
    EXPECT_EQ(calls[0].in.ax, 0xE980);
    EXPECT_EQ(calls[0].in.edx, 0x47534943u);
    const auto& ist = setup_boot_params.ist_info;
    EXPECT_EQ(ist.signature, 0x47534943u);  // whatever the carry flag said
    // EBX, ECX and EDX go to command, event and perf_level in that order.
    EXPECT_EQ(ist.command, 0x11u);
    EXPECT_EQ(ist.event, 0x22u);
    EXPECT_EQ(ist.perf_level, 0x33u);
}

// The whole sequence on the video model, a 64-bit processor and a BIOS that has no
// memory map or system table: every step in order, ending in the hand-over.
class MainSequenceTest : public VideoTest {
  protected:
    void SetUp() override {
        VideoTest::SetUp();
        std::memset(&hdr, 0, sizeof hdr);
        old_cmd_line_magic = old_cmd_line_offset = 0;
        early_serial_port = 0;
        cpu_flags_read = false;
        std::memset(&cpu_record, 0, sizeof cpu_record);
        hdr.loadflags = LOADED_HIGH;  // no heap: the test's own heap stays in place
        hdr.code32_start = 0x100000;
        hdr.vid_mode = 0xffff;
        hdr.cmd_line_ptr = 0x20000;
        set_far_a20(true);
        fake_machine().set_vendor("GenuineIntel");
        fake_machine().set_leaf1(cpuid_signature(6, 0xf), 0x80202001, 0x178bfbff);
        fake_machine().set_extended(0x1, 1u << 29);
        auto video = fake_bios().service;
        fake_bios().service = [video](uint8_t n, const bios_regs& in) {
            if (n == 0x16 && in.ah == 0x02) {
                bios_regs out = in;
                out.al = 0x10;
                return out;
            }
            return video(n, in);
        };
    }
    void command_line(const std::string& line) {
        std::memcpy(far_memory() + hdr.cmd_line_ptr, line.c_str(), line.size() + 1);
    }
    PmJumped run() {
        try {
            setup_main();
        } catch (const PmJumped& j) {
            return j;
        }
        ADD_FAILURE() << "no hand-over";
        return {};
    }
};

TEST_F(MainSequenceTest, StepsInOrderToTheHandOver) {
    command_line("earlyprintk=serial,0x3f8 debug");
    PmJumped j = run();
    EXPECT_EQ(j.entry, 0x100000u);
    EXPECT_EQ(setup_boot_params.hdr.cmd_line_ptr, 0x20000u);  // the header was copied

    // The debug note and the warning reach the serial console too.
    const std::string serial = fake_ports().written_to(0x3f8);
    EXPECT_NE(serial.find("early console in setup code"), std::string::npos) << serial;
    EXPECT_NE(serial.find("WARNING: Ancient bootloader"), std::string::npos) << serial;
    // Equal first and last positions mean that the note is not printed twice on the screen.
    EXPECT_EQ(fake_bios().screen.find("early console in setup code"),
              fake_bios().screen.rfind("early console in setup code"));

    // The other BIOS calls: mode, memory (no map, no sizes), keyboard, table, SpeedStep.
    std::vector<std::pair<int, int>> seen;
    // Video calls are left out because their number depends on the video model, not on the order
    // of steps checked here.
    for (const auto& c : fake_bios().service_calls())
        if (c.int_no != 0x10) seen.push_back({c.int_no, c.in.ax});
    // Each pair is the interrupt and AX. With no map from 0xe820, the sizes are still requested
    // through 0xe801 and 0x8800.
    const std::vector<std::pair<int, int>> expected = {
        {0x15, 0xec00}, {0x15, 0xe820}, {0x15, 0xe801}, {0x15, 0x8800},
        {0x16, 0x0200}, {0x16, 0x0305}, {0x15, 0xc000}, {0x15, 0xe980}};
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(setup_boot_params.kbd_status, 0x10);
    EXPECT_EQ(setup_boot_params.screen_info.orig_video_mode, 3);
}

struct CommandLineCase {
    const char* name;
    uint32_t cmd_line_ptr;
};

class NoDebugWord : public MainSequenceTest,
                    public ::testing::WithParamInterface<CommandLineCase> {};

TEST_P(NoDebugWord, NoDebugNoteWithoutTheWord) {
    const uint32_t at = GetParam().cmd_line_ptr;
    fake_bios().screen.clear();
    hdr.cmd_line_ptr = at;
    // Text is written only for a non-zero pointer inside the fake memory, so the copy cannot run
    // from an address beyond it.
    if (at && at < kFarMemorySize) command_line("debugging debug=1 earlyprintk=serial");
    run();
    // "debugging" and "debug=1" contain the word but are not the bare option, and must not switch
    // the note on.
    EXPECT_EQ(fake_bios().screen.find("early console in setup code"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(CommandLines, NoDebugWord,
                         ::testing::Values(CommandLineCase{"words like debug", 0x20000},
                                           CommandLineCase{"no command line", 0},
                                           CommandLineCase{"command line above 1 MiB", 0x100000}),
                         RowName());

TEST_F(MainSequenceTest, ProcessorWithoutLongModeIsRefused) {
    // Overrides the fixture's LM bit, the one thing that makes this processor unfit.
    fake_machine().set_extended(0x1, 0);
    EXPECT_THROW(setup_main(), Halted);
    const std::string& s = fake_bios().screen;
    EXPECT_NE(s.find("Unable to boot - please use a kernel appropriate for your CPU.\r\n"),
              std::string::npos);
    // 0xec00 is the first request after the processor check in the full sequence, so its absence
    // shows that the refusal came before it.
    for (const auto& c : fake_bios().service_calls()) EXPECT_NE(c.in.ax, 0xec00);
}

}  // namespace
}  // namespace boot::testing
