#include "boot/early_serial.h"

#include "boot/cmdline.h"
#include "boot/io.h"
#include "boot/string.h"

// In the zero-initialised data that each program clears before use.
uint32_t early_serial_port;

namespace boot {

namespace {

// 8250/16550 registers, as offsets from the base port.
constexpr uint16_t kTransmit = 0;   // divisor low byte while DLAB is set
constexpr uint16_t kIntEnable = 1;  // divisor high byte while DLAB is set
constexpr uint16_t kFifoControl = 2;
constexpr uint16_t kLineControl = 3;
constexpr uint16_t kModemControl = 4;
constexpr uint16_t kLineStatus = 5;

constexpr uint8_t kDivisorLatch = 0x80;   // line control: divisor access
constexpr uint8_t k8N1 = 0x03;            // line control: 8 data bits, no parity, 1 stop
constexpr uint8_t kDtrRts = 0x03;         // modem control
constexpr uint8_t kTransmitEmpty = 0x20;  // line status: holding register empty

constexpr int32_t kBaseClock = 115200;
constexpr uint32_t kDefaultRate = 9600;
constexpr uint16_t kFirstPort = 0x3f8;
constexpr uint16_t kSecondPort = 0x2f8;
constexpr uint32_t kStatusPolls = 0xffff;

// The rate that the divisor latch holds now; 0 when the latch holds no usable divisor.
uint32_t read_back_rate(uint16_t port) {
    uint8_t lcr = io::inb(port + kLineControl);
    io::outb(lcr | kDivisorLatch, port + kLineControl);
    uint8_t low = io::inb(port + kTransmit);
    uint8_t high = io::inb(port + kIntEnable);
    io::outb(lcr, port + kLineControl);
    int32_t divisor = high * 256 + low;
    return divisor ? uint32_t(kBaseClock / divisor) : 0;
}

// A number that is no I/O port (above 0xffff) would reach whatever lies at its low 16
// bits, port 0 included: it is taken as 0, which means no console.
uint32_t io_port(uint64_t number) { return number <= 0xffff ? uint32_t(number) : 0; }

// Only the low 32 bits of a rate reach the UART; a rate of 0 there runs at the default.
void start_serial(uint32_t port, uint32_t rate) {
    if (port) early_serial_hw_init(port, rate);
}

// earlyprintk=[serial][,ttyS0|,ttyS1|,0xPORT][,RATE] (ttyS without "serial" too).
void parse_earlyprintk(const char* arg) {
    uint32_t port = 0;
    size_type pos = 0;
    char* end;
    if (!strncmp(arg, "serial", 6)) {
        port = kFirstPort;
        pos = 6;
    }
    if (arg[pos] == ',') ++pos;
    if (pos == 7 && !strncmp(arg + pos, "0x", 2)) {
        // The prefix is consumed even without digits, so end always lies past it.
        uint64_t p = simple_strtoull(arg + pos, &end, 16);
        if (p != 0) {
            port = io_port(p);
            pos = size_type(end - arg);
        } else {
            port = kFirstPort;
        }
    } else if (!strncmp(arg + pos, "ttyS", 4)) {
        static constexpr uint16_t ttys[] = {kFirstPort, kSecondPort};
        port = ttys[arg[pos + 4] == '1' ? 1 : 0];
        pos += 4;
        if (arg[pos]) ++pos;
    }
    if (arg[pos] == ',') ++pos;
    // No digits read as 0, which runs at the default rate, as a rate of 0 does.
    start_serial(port, uint32_t(simple_strtoull(arg + pos, nullptr, 0)));
}

// console=uart8250,io,PORT[,RATE] or console=uart,io,PORT[,RATE]; without a rate the
// UART keeps the one its divisor latch holds.
void parse_console(const char* arg) {
    const char* p;
    if (!strncmp(arg, "uart8250,io,", 12))
        p = arg + 12;
    else if (!strncmp(arg, "uart,io,", 8))
        p = arg + 8;
    else
        return;
    char* end;
    uint32_t port = io_port(simple_strtoull(p, &end, 0));
    if (!port) return;  // never touch a UART at a port we refuse
    uint32_t rate = *end == ',' ? uint32_t(simple_strtoull(end + 1, nullptr, 0))
                                : read_back_rate(uint16_t(port));
    start_serial(port, rate);
}

}  // namespace

void early_console_init() {
    char arg[32];
    if (boot_cmdline_option_value("earlyprintk", arg, sizeof arg) > 0) parse_earlyprintk(arg);
    if (early_serial_port) return;

    char console[64];
    if (boot_cmdline_option_value("console", console, sizeof console) > 0) parse_console(console);
}

void early_serial_hw_init(uint32_t port, uint32_t rate) {
    auto base = uint16_t(port);
    io::outb(k8N1, base + kLineControl);
    io::outb(0x00, base + kIntEnable);
    io::outb(0x00, base + kFifoControl);
    io::outb(kDtrRts, base + kModemControl);

    // A rate of 0 has no divisor, and one above 0x7fffffff none that the signed quotient
    // gives: such a console runs at the usual default instead. Above the base clock the
    // quotient is 0, which runs the UART at no defined rate: the fastest divisor, 1, then.
    if (int32_t(rate) <= 0) rate = kDefaultRate;
    int32_t divisor = kBaseClock / int32_t(rate);
    if (divisor == 0) divisor = 1;
    uint8_t lcr = io::inb(base + kLineControl);
    io::outb(lcr | kDivisorLatch, base + kLineControl);
    io::outb(uint8_t(divisor), base + kTransmit);
    io::outb(uint8_t(divisor >> 8), base + kIntEnable);
    io::outb(lcr & ~kDivisorLatch, base + kLineControl);

    early_serial_port = port;
}

void serial_putchar(uint8_t byte) {
    uint32_t port = early_serial_port;
    if (!port) return;
    auto base = uint16_t(port);
    // A missing or stuck UART costs time, never the boot: the byte goes out regardless.
    for (uint32_t polls = kStatusPolls; !(io::inb(base + kLineStatus) & kTransmitEmpty);) {
        if (!--polls) break;
        io::cpu_relax();
    }
    io::outb(byte, base + kTransmit);
}

}  // namespace boot
