// The early serial console: "earlyprintk" and "console" parsing, UART programming and
// the port that the consoles of the setup and the loader write to.
#pragma once

#include "boot/base.h"

// The serial console's I/O base port, 0 for none; one per program, zero at its start.
// C linkage: the loader's address table and its assembly name it.
extern "C" uint32_t early_serial_port;

namespace boot {

// Starts the console that "earlyprintk" or, failing that, "console" names, if any.
void early_console_init();
// Programs the UART at `port` for 8N1 at `rate` and makes it the console. A rate of 0
// or above 0x7fffffff means 9600; one above 115200 runs at 115200.
void early_serial_hw_init(uint32_t port, uint32_t rate);
// One byte to the console, after at most 65535 polls for an empty transmitter.
void serial_putchar(uint8_t byte);

}  // namespace boot
