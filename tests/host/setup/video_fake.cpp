/*
 * Models a video BIOS and the VGA registers behind it, so that the setup's video code runs on the
 * host. BIOS calls enter through handle(), which logs them and passes int 0x10 to int10(); port
 * accesses enter through the callbacks that the constructor installs. Both paths work on the same
 * mode, CRTC and attribute state, so a mode set by a BIOS call shows up in later register reads.
 * VideoTest puts the globals of the code under test back to a known state before each test.
 */
#include "tests/host/setup/video_fake.h"

#include <cstring>
#include <stdexcept>

#include "tests/fakes/fake_platform.h"

namespace boot::testing {

uint8_t& far_byte(uint16_t segment, uint16_t offset) {
    return far_memory()[uint32_t(segment) * 16 + offset];
}
// An offset of 0xFFFF takes its high byte from offset 0 of the same segment, because offset + 1 is
// cut to 16 bits.
uint16_t far_cell(uint16_t segment, uint16_t offset) {
    return uint16_t(far_byte(segment, offset) | (far_byte(segment, offset + 1) << 8));
}
void set_far_cell(uint16_t segment, uint16_t offset, uint16_t cell) {
    far_byte(segment, offset) = uint8_t(cell);
    far_byte(segment, offset + 1) = uint8_t(cell >> 8);
}

namespace {
// Bit 0 of the miscellaneous output register selects colour (0x3D4) or monochrome (0x3B4)
// addressing.
uint16_t crtc_port_of(uint8_t misc) { return (misc & 1) ? 0x3D4 : 0x3B4; }
}  // namespace

FakeVideo::FakeVideo() {
    modes[3] = {};
    modes[7] = {};
    reset_attr(false);
    fake_machine().reset();
    fake_bios().reset();
    // The callbacks capture this, so they are installed after the resets and must not outlive the
    // object.
    fake_bios().service = [this](uint8_t int_no, const bios_regs& in) {
        bios_regs out;
        handle(int_no, in, out);
        return out;
    };
    auto& ports = fake_ports();
    ports.reset();
    ports.on_read = [this](uint16_t port) -> uint8_t {
        if (port == 0x3CC) return misc_output;
        if (port == crtc_port_of(misc_output) + 1) return crtc[crtc_index % sizeof crtc];
        // Reading the input status register makes the next write to 0x3C0 an index.
        if (port == crtc_port_of(misc_output) + 6) {
            attr_expects_data = false;
            return 0;
        }
        // find() keeps a register read from adding the current mode to the table, which would make
        // int10() accept it.
        auto m = modes.find(mode);
        bool graphics = m != modes.end() && m->second.graphics;
        if (port == 0x3C1) return attr[(attr_index & 0x1F) % sizeof attr];
        if (port == 0x3CF) return gfx_index == 6 ? (graphics ? 0x05 : 0x0E) : 0;
        return 0xFF;
    };
    ports.on_write = [this](uint16_t port, uint8_t v) {
        uint16_t crtc_port = crtc_port_of(misc_output);
        if (port == crtc_port)
            crtc_index = v;
        else if (port == crtc_port + 1)
            crtc[crtc_index % sizeof crtc] = v;
        else if (port == 0x3CE)
            gfx_index = v;
        else if (port == 0x3C0) {
            // Port 0x3C0 takes index and data in turn. The index keeps bit 5, the display enable,
            // while the low five bits pick the register: 0x30 selects register 0x10 with the
            // display on.
            if (attr_expects_data)
                attr[(attr_index & 0x1F) % sizeof attr] = v;
            else
                attr_index = v & 0x3F;
            attr_expects_data = !attr_expects_data;
        } else if (port == 0x3C2)
            misc_output = v;
    };
}

FakeVideo::~FakeVideo() { fake_bios().reset(); }

void FakeVideo::reset_attr(bool graphics) {
    for (uint8_t i = 0; i < 0x10; ++i) attr[i] = i;
    attr[0x10] = graphics ? 0x41 : 0x0C;
    attr_index = 0x20;
    // Starts in the data phase, so code that skips the status read is caught: its first write,
    // meant as an index, lands in attr[0].
    attr_expects_data = true;
}

void FakeVideo::set_bda_for(uint8_t m) {
    const FakeBiosMode& bm = modes[m];
    far_byte(0, 0x44A) = uint8_t(bm.columns);
    far_byte(0, 0x44B) = uint8_t(bm.columns >> 8);
    // The BIOS data area holds the last row's number, so 25 rows are stored as 24.
    far_byte(0, 0x484) = uint8_t(bm.rows - 1);
    far_byte(0, 0x485) = bm.char_height;
    far_byte(0, 0x486) = 0;
}

std::vector<BiosCall> FakeVideo::video_calls(uint16_t ax, bool ah_only) const {
    std::vector<BiosCall> v;
    for (const BiosCall& c : calls)
        if (c.int_no == 0x10 && (ah_only ? c.in.ah == (ax >> 8) : c.in.ax == ax)) v.push_back(c);
    return v;
}

void FakeVideo::handle(uint8_t int_no, const bios_regs& in, bios_regs& out) {
    calls.push_back({int_no, in});
    if (calls.size() > 200000) throw std::runtime_error("the code under test never stops");
    // A call that no case answers returns its registers unchanged, which is how callers recognise
    // a missing function.
    out = in;
    switch (int_no) {
        case 0x10:
            int10(in, out);
            break;
        case 0x16:
            if (in.ah == 0x01) {
                // 0x40 is the zero flag, set when no key is waiting.
                out.eflags = keys.empty() ? (out.eflags | 0x40) : (out.eflags & ~0x40u);
            } else if (in.ah == 0x00) {
                if (keys.empty()) throw std::runtime_error("waits for a key that never comes");
                out.ax = uint16_t(keys.front());
                keys.pop_front();
            }
            break;
        case 0x1A:
            if (in.ah == 0x02) {
                // Scripted answers are typed on clock reads, one string at a time and only once
                // the earlier keys are used up. A running clock gains a second per read, so
                // timeouts pass without real waiting.
                if (keys.empty() && !answers.empty()) {
                    for (char c : answers.front()) keys.push_back(uint8_t(c));
                    answers.pop_front();
                }
                if (clock_runs) ++seconds;
                out.dh = seconds;
            }
            break;
    }
}

void FakeVideo::int10(const bios_regs& in, bios_regs& out) {
    switch (in.ah) {
        case 0x00: {
            // Bit 7 of AL is not part of the mode number: 0x83 sets mode 3.
            uint8_t m = in.al & 0x7F;
            if (modes.count(m)) {
                mode = m;
                set_bda_for(m);
                for (uint32_t i = 0; i < 0x8000; ++i) far_byte(0xB800, uint16_t(i)) = 0;
                crtc[0x0F] = modes[m].cursor_low;
                cursor_col = cursor_row = 0;
                reset_attr(modes[m].graphics);
            } else if (refused_mode_goes_to >= 0) {
                mode = uint8_t(refused_mode_goes_to);
            }
            return;
        }
        case 0x01:
            cursor_start = in.ch;
            cursor_end = in.cl;
            return;
        case 0x02:
            cursor_row = in.dh;
            cursor_col = in.dl;
            return;
        case 0x03:
            out.dh = cursor_row;
            out.dl = cursor_col;
            out.ch = cursor_start;
            out.cl = cursor_end;
            return;
        case 0x0F:
            out.al = uint8_t(mode | (report_bit7 ? 0x80 : 0));
            out.ah = uint8_t(modes[mode].columns);
            out.bh = page;
            return;
    }
    switch (in.ax) {
        case 0x1200:
            if (in.bl == 0x10 && adapter != Adapter::Cga) out.bx = ega_bx;
            return;
        case 0x1A00:
            if (adapter == Adapter::Vga) {
                out.al = 0x1A;
                out.bx = 0x0008;
            }
            return;
        case 0x1111:
        case 0x1112: {
            uint8_t h = in.ax == 0x1111 ? 14 : 8;
            // Rows follow from the scan lines: 400 / 8 gives 50 on a VGA, 350 / 8 gives 43 on an
            // EGA, each stored less one.
            int lines = adapter == Adapter::Vga ? 400 : 350;
            far_byte(0, 0x484) = uint8_t(lines / h - 1);
            far_byte(0, 0x485) = h;
            return;
        }
        case 0x4F00: {
            if (!vbe_present) return;
            // The answer is written straight into vesa_controller_info, so DI is checked to point
            // there.
            EXPECT_EQ(in.di, near_offset(vesa_controller_info));
            std::memcpy(vesa_controller_info, vbe_signature, 4);
            vesa_controller_info[4] = uint8_t(vbe_version);
            vesa_controller_info[5] = uint8_t(vbe_version >> 8);
            vesa_controller_info[14] = uint8_t(vbe_list_offset);
            vesa_controller_info[15] = uint8_t(vbe_list_offset >> 8);
            vesa_controller_info[16] = uint8_t(vbe_list_segment);
            vesa_controller_info[17] = uint8_t(vbe_list_segment >> 8);
            uint16_t off = vbe_list_offset;
            for (const FakeVbeMode& m : vbe_modes) {
                set_far_cell(vbe_list_segment, off, m.number);
                // The offset wraps within the segment: eight modes from 0xFFF0 fill it to the end,
                // and the next cell would be at 0.
                off = uint16_t(off + 2);
            }
            if (vbe_list_terminated) set_far_cell(vbe_list_segment, off, 0xFFFF);
            out.ax = 0x004F;
            return;
        }
        case 0x4F01:
        case 0x4F02:
            if (!vbe_present) return;
            // Failure is the default, so a number not in the list is refused. The first entry with
            // a matching number decides.
            out.ax = 0x014F;
            for (const FakeVbeMode& m : vbe_modes) {
                if (m.number != (in.ax == 0x4F01 ? in.cx : in.bx)) continue;
                if (in.ax == 0x4F01) {
                    EXPECT_EQ(in.di, near_offset(vesa_mode_info));
                    vesa_mode_info[0] = uint8_t(m.attributes);
                    vesa_mode_info[1] = uint8_t(m.attributes >> 8);
                    vesa_mode_info[0x12] = uint8_t(m.x);
                    vesa_mode_info[0x13] = uint8_t(m.x >> 8);
                    vesa_mode_info[0x14] = uint8_t(m.y);
                    vesa_mode_info[0x15] = uint8_t(m.y >> 8);
                    if (m.info_fails) return;  // a failed call that wrote the block anyway
                } else {
                    if (m.set_fails) return;
                    vbe_set = in.bx;
                }
                out.ax = 0x004F;
                return;
            }
            return;
    }
}

void VideoTest::SetUp() {
    // The first SetUp() saves the card table and later ones restore it, so mode lists and counts
    // from one test do not reach the next.
    static video_card pristine[VIDEO_CARD_COUNT];
    static bool saved;
    if (!saved) {
        std::memcpy(pristine, video_cards, sizeof pristine);
        saved = true;
    }
    std::memcpy(video_cards, pristine, sizeof pristine);
    adapter_class = forced_columns = forced_rows = restore_needed = 0;
    saved_screen = {};
    text_segment = 0;
    class_probed[0] = class_probed[1] = 0;
    std::memset(vesa_controller_info, 0, sizeof vesa_controller_info);
    std::memset(vesa_mode_info, 0, sizeof vesa_mode_info);
    std::memset(&setup_boot_params, 0, sizeof setup_boot_params);
    // The non-zero fill exposes entry fields that the code under test forgets to write.
    std::memset(heap, 0xCC, sizeof heap);
    far_memory_reset();
    // Has to follow far_memory_reset(), which would wipe the data area again.
    bios.set_bda_for(bios.mode);
    setup_heap = host_image_end = heap;
    setup_heap_end = heap + kHeapSize;
}

// The port callbacks point into bios, so the ports are reset while it still exists.
void VideoTest::TearDown() { fake_ports().reset(); }

// Counts from the current setup_heap, so call it after any step that moves that pointer.
void VideoTest::set_heap_free(size_t bytes) { setup_heap_end = setup_heap + bytes; }

}  // namespace boot::testing
