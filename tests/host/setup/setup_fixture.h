// Every setup test starts from a zeroed setup program on a machine with nothing behind
// its ports, a BIOS that does nothing and a processor without CPUID.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "boot/early_serial.h"
#include "boot/setup/cpu.h"
#include "boot/setup/memory.h"
#include "boot/setup/setup.h"
#include "tests/fakes/fake_platform.h"
#include "tests/host/setup/fake_machine.h"

namespace boot::testing {

class SetupTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fake_ports().reset();
        far_memory_reset();
        fake_bios().reset();
        fake_machine().reset();
        std::memset(&setup_boot_params, 0, sizeof setup_boot_params);
        std::memset(&hdr, 0, sizeof hdr);
        std::memset(&e820_buffer, 0, sizeof e820_buffer);
        std::memset(&cpu_record, 0, sizeof cpu_record);
        std::memset(cpu_vendor, 0, sizeof cpu_vendor);
        std::memset(missing_flags, 0, sizeof missing_flags);
        cpu_flags_read = false;
        early_serial_port = 0;
    }

    // Puts a command line into low memory and points the setup's block at it.
    void set_command_line(uint32_t address, const std::string& line) {
        std::memcpy(far_memory() + address, line.c_str(), line.size() + 1);
        setup_boot_params.hdr.cmd_line_ptr = address;
    }

    static bool carry(const bios_regs& r) { return r.eflags & X86_EFLAGS_CF; }
    static bios_regs clear_carry(bios_regs r) {
        r.eflags &= ~X86_EFLAGS_CF;
        return r;
    }
};

}  // namespace boot::testing
