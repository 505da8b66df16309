// A 16550 as the early console sees it, behind the fake port recorder: it keeps line
// control and the divisor latch, and reports its transmitter empty.
#pragma once

#include <cstdint>

#include "tests/fakes/fake_platform.h"

namespace boot::testing {

struct UartModel {
    uint8_t lcr = 0, dll = 0, dlh = 0;
    uint8_t line_status = 0x60;

    // Serves every base port: tests find the programmed base in the recorded writes.
    void attach(FakePorts& ports) {
        ports.on_read = [this](uint16_t port) -> uint8_t {
            switch (port & 7) {
                case 0:
                    return lcr & 0x80 ? dll : 0;
                case 1:
                    return lcr & 0x80 ? dlh : 0;
                case 3:
                    return lcr;
                case 5:
                    return line_status;
                default:
                    return 0xff;
            }
        };
        ports.on_write = [this](uint16_t port, uint8_t v) {
            switch (port & 7) {
                case 0:
                    if (lcr & 0x80) dll = v;
                    break;
                case 1:
                    if (lcr & 0x80) dlh = v;
                    break;
                case 3:
                    lcr = v;
                    break;
                default:
                    break;
            }
        };
    }
    unsigned divisor() const { return dlh * 256u + dll; }
};

}  // namespace boot::testing
