// The A20 gate: the BIOS service, the keyboard controller and the fast A20 port, each
// followed by a test of whether memory still wraps at 1 MiB.
#pragma once

#include "boot/base.h"

namespace boot {

constexpr int kA20Passes = 255;
constexpr int kA20ShortTest = 32;
constexpr int kA20LongTest = 2097152;

// 0 when A20 is on, -1 when every pass failed.
int a20_enable();
// Non-zero when A20 is on: 0x0000:0x200 and its alias 0xffff:0x210 hold different words.
int a20_test(int tries);
// 0 when the keyboard controller's buffers are empty; -1 when it seems absent or stuck.
int kbc_drain();

void enable_a20_bios();
void enable_a20_kbc();
void enable_a20_fast();

// The passes over the three methods, with the test as a parameter so that the host can
// count the passes without running millions of memory probes.
template <typename Test>
int a20_enable_passes(Test test) {
    for (int loops = kA20Passes; loops; --loops) {
        // A machine with A20 always on never gets anything else.
        if (test(kA20ShortTest)) return 0;

        enable_a20_bios();
        if (test(kA20ShortTest)) return 0;

        // A BIOS that enables A20 late is caught here, before the controller is touched.
        int kbc_err = kbc_drain();
        if (test(kA20ShortTest)) return 0;

        if (!kbc_err) {
            enable_a20_kbc();
            if (test(kA20LongTest)) return 0;
        }

        enable_a20_fast();
        if (test(kA20LongTest)) return 0;
    }
    return -1;
}

}  // namespace boot
