/*
 * Checks the early serial console by comparing recorded port accesses with the exact sequence
 * expected. A test prepares a UART model or, through LineBlock, a command line, then runs the
 * hardware init, the console init or putchar. The model answers reads and keeps what was written,
 * so the programmed divisor can be checked as well as the log. The port number and the fake ports
 * are global, so the fixture resets both before and after a test.
 */
#include "boot/early_serial.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/fakes/fake_platform.h"
#include "tests/host/boot/test_block.h"
#include "tests/host/boot/uart_model.h"

namespace {

using boot::testing::fake_ports;
using boot::testing::LineBlock;
using boot::testing::PortAccess;
using boot::testing::UartModel;
constexpr auto In = PortAccess::In;
constexpr auto Out = PortAccess::Out;

class EarlySerial : public ::testing::Test {
  protected:
    void SetUp() override {
        early_serial_port = 0;
        fake_ports().reset();
        uart.attach(fake_ports());
    }
    // The handlers that attach installs capture the address of uart, a member of this fixture, so
    // no port may be accessed once the test object is gone.
    void TearDown() override {
        early_serial_port = 0;
        fake_ports().reset();
    }
    UartModel uart;
};

// The whole sequence, reads included, for one start.
TEST_F(EarlySerial, HwInitWritesTheUartInOrder) {
    uart.lcr = 0x1b;  // whatever the firmware left; the first write replaces it
    boot::early_serial_hw_init(0x2f8, 38400);
    // Offset 1 is interrupt enable, 2 FIFO control, 3 line control and 4 modem control. Line
    // control is set to 8N1, read back and written with bit 7 added (0x83), which turns offsets 0
    // and 1 into the divisor latch. 115200 / 38400 = 3 goes there, and the closing 0x03 makes
    // offset 0 the data register again.
    std::vector<PortAccess> expected = {
        {Out, 0x2fb, 0x03}, {Out, 0x2f9, 0x00}, {Out, 0x2fa, 0x00},
        {Out, 0x2fc, 0x03}, {In, 0x2fb, 0x03},  {Out, 0x2fb, 0x83},
        {Out, 0x2f8, 3},    {Out, 0x2f9, 0},    {Out, 0x2fb, 0x03},
    };
    EXPECT_EQ(expected, fake_ports().log);
    EXPECT_EQ(0x2f8u, early_serial_port);
}

TEST_F(EarlySerial, HwInitDivisors) {
    // The divisor is 115200 / rate, cut to 16 bits. A rate of 50 gives 2304 = 0x900, which needs
    // the high latch byte; a rate of 1 gives 115200 = 0x1c200, of which 0xc200 = 49664 is left.
    struct {
        uint32_t rate;
        unsigned divisor;
    } cases[] = {{115200, 1},
                 {9600, 12},
                 {50, 2304},
                 {1, 115200 & 0xffff},
                 // Faster than the base clock: the fastest divisor there is.
                 {115201, 1},
                 {230400, 1},
                 {0x7fffffff, 1},
                 // No divisor for 0, nor for a rate beyond a signed 32-bit value: the
                 // console runs at the default 9600.
                 {0, 12},
                 {0x80000000u, 12},
                 {3000000000u, 12},
                 {0xffffffffu, 12}};
    for (auto c : cases) {
        boot::early_serial_hw_init(0x3f8, c.rate);
        EXPECT_EQ(c.divisor, uart.divisor()) << c.rate;
        EXPECT_EQ(0x03, uart.lcr) << "divisor access left on";
    }
}

// What early_serial_hw_init does at `base` on a UART whose line control reads back 8N1.
std::vector<PortAccess> hw_init_accesses(uint16_t base, unsigned divisor) {
    // The sums are int after promotion, hence the casts back to 16 bits. The read returns 0x03
    // because the first write has just put that value into line control. A divisor of 12 sends
    // 0x0c to base and 0 to base + 1.
    return {{Out, uint16_t(base + 3), 0x03}, {Out, uint16_t(base + 1), 0x00},
            {Out, uint16_t(base + 2), 0x00}, {Out, uint16_t(base + 4), 0x03},
            {In, uint16_t(base + 3), 0x03},  {Out, uint16_t(base + 3), 0x83},
            {Out, base, uint8_t(divisor)},   {Out, uint16_t(base + 1), uint8_t(divisor >> 8)},
            {Out, uint16_t(base + 3), 0x03}};
}

struct ConsoleCase {
    const char* line;
    uint16_t port;  // 0: no serial console
    unsigned divisor;
    bool reads_latch = false;  // the rate comes from the UART's divisor latch
};

class EarlyConsoleForms : public EarlySerial, public ::testing::WithParamInterface<ConsoleCase> {};

// Each form leads to exactly one start of the UART, or to no port access at all.
TEST_P(EarlyConsoleForms, PortRateAndUartAccesses) {
    const auto& c = GetParam();
    // 12 is also the default divisor, so it cannot tell a rate taken from the latch from the
    // fallback; the reads in the log do.
    uart.dll = 12;  // what a firmware at 9600 leaves in the latch
    LineBlock block(c.line);
    boot::early_console_init();
    EXPECT_EQ(c.port, early_serial_port) << c.line;
    std::vector<PortAccess> expected;
    // The latch is read before the init sequence, whose writes would overwrite it. Line control
    // starts at 0 in the model, so it is written as 0x80 to open the latch and then put back to
    // 0x00.
    if (c.reads_latch)
        expected = {{In, uint16_t(c.port + 3), 0x00},
                    {Out, uint16_t(c.port + 3), 0x80},
                    {In, c.port, 12},
                    {In, uint16_t(c.port + 1), 0x00},
                    {Out, uint16_t(c.port + 3), 0x00}};
    if (c.port) {
        auto init = hw_init_accesses(c.port, c.divisor);
        expected.insert(expected.end(), init.begin(), init.end());
    }
    EXPECT_EQ(expected, fake_ports().log) << c.line;
}

// A later earlyprintk replaces an earlier one, and console=uart counts when earlyprintk yields no
// port. ttyS2 and a bare ttyS fall back to 0x3f8. Numbers take their base from the prefix: 0x4b00
// is 19200, so the divisor is 6, and both 760 and 01370 are 0x2f8.
INSTANTIATE_TEST_SUITE_P(
    Cases, EarlyConsoleForms,
    ::testing::Values(ConsoleCase{"earlyprintk=serial", 0x3f8, 12},
                      ConsoleCase{"earlyprintk=serial,ttyS0", 0x3f8, 12},
                      ConsoleCase{"earlyprintk=serial,ttyS1,115200", 0x2f8, 1},
                      ConsoleCase{"earlyprintk=serial,ttyS2", 0x3f8, 12},
                      ConsoleCase{"earlyprintk=serial,ttyS", 0x3f8, 12},
                      ConsoleCase{"earlyprintk=serial,0x2f8,38400", 0x2f8, 3},
                      ConsoleCase{"earlyprintk=serial,0x3e8", 0x3e8, 12},
                      ConsoleCase{"earlyprintk=serial,0x", 0x3f8, 12},
                      ConsoleCase{"earlyprintk=serial,0x0,57600", 0x3f8, 12},  // rate not reached
                      ConsoleCase{"earlyprintk=serial,57600", 0x3f8, 2},
                      ConsoleCase{"earlyprintk=serial,0x2f8,0x4b00", 0x2f8, 6},
                      ConsoleCase{"earlyprintk=ttyS1", 0x2f8, 12},
                      ConsoleCase{"earlyprintk=ttyS0,115200", 0x3f8, 1},
                      ConsoleCase{"earlyprintk=serial,ttyS0,230400", 0x3f8, 1},
                      ConsoleCase{"earlyprintk=serial,ttyS0,3000000000", 0x3f8, 12},
                      ConsoleCase{"earlyprintk=serial,ttyS1,0", 0x2f8, 12},
                      ConsoleCase{"earlyprintk=serial,ttyS1,fast", 0x2f8, 12},
                      ConsoleCase{"earlyprintk=vga", 0, 0}, ConsoleCase{"earlyprintk=", 0, 0},
                      ConsoleCase{"earlyprintk", 0, 0}, ConsoleCase{"", 0, 0},
                      ConsoleCase{"earlyprintk=vga earlyprintk=serial", 0x3f8, 12},
                      ConsoleCase{"earlyprintk=serial earlyprintk=vga", 0, 0},
                      // Cut to 31 bytes: the rate's last digits are lost.
                      ConsoleCase{"earlyprintk=serial,ttyS1,000000000000000000057600", 0x2f8, 12},
                      ConsoleCase{"earlyprintk=vga console=uart,io,0x2f8,57600", 0x2f8, 2},
                      ConsoleCase{"earlyprintk=serial console=uart,io,0x2f8", 0x3f8, 12},
                      ConsoleCase{"console=uart8250,io,0x2f8,115200n8", 0x2f8, 1},
                      ConsoleCase{"console=uart,io,0x2f8,921600", 0x2f8, 1},
                      ConsoleCase{"console=uart,io,760,38400", 0x2f8, 3},    // decimal port
                      ConsoleCase{"console=uart,io,01370,38400", 0x2f8, 3},  // octal port
                      ConsoleCase{"console=uart8250,io,0x3f8", 0x3f8, 12, true},
                      ConsoleCase{"console=ttyS0,115200", 0, 0},
                      ConsoleCase{"console=uart,io,", 0, 0},
                      ConsoleCase{"console=uart,io,0,9600", 0, 0},
                      ConsoleCase{"console=uart,mmio,0x3f8", 0, 0},
                      ConsoleCase{"consoleblank=0 console=uart,io,0x3f8,9600", 0x3f8, 12},
                      ConsoleCase{"console=uart,io,0x2f8,9600 consoleblank=0", 0x2f8, 12},
                      // No usable divisor from a rate of 0: the default 9600.
                      ConsoleCase{"console=uart,io,0x3f8,x", 0x3f8, 12},
                      // Numbers that are no I/O port never reach the port at their low 16 bits.
                      ConsoleCase{"console=uart,io,0x103f8,9600", 0, 0},
                      ConsoleCase{"earlyprintk=serial,0x100000000", 0, 0}));

TEST_F(EarlySerial, ConsoleWithoutRateReadsTheLatchAndRestoresLineControl) {
    // A nonzero start value makes the restore visible: 0x03 becomes 0x83 while the latch is open
    // and then 0x03 again.
    uart.lcr = 0x03;
    uart.dll = 0x30;  // divisor 48: 2400
    LineBlock block("console=uart,io,0x3f8");
    boot::early_console_init();
    std::vector<PortAccess> expected = {
        {In, 0x3fb, 0x03}, {Out, 0x3fb, 0x83}, {In, 0x3f8, 0x30},
        {In, 0x3f9, 0x00}, {Out, 0x3fb, 0x03},
    };
    // Stops the test if the log is too short, since begin() + expected.size() would otherwise run
    // past its end.
    ASSERT_LE(expected.size(), fake_ports().log.size());
    EXPECT_EQ(expected, std::vector<PortAccess>(fake_ports().log.begin(),
                                                fake_ports().log.begin() + expected.size()));
    EXPECT_EQ(48u, uart.divisor());
}

TEST_F(EarlySerial, ConsoleWithAnEmptyLatchRunsAtTheDefault) {
    // A latch of 0 gives no rate to divide by, so 9600 is used: 115200 / 9600 = 12.
    uart.dll = uart.dlh = 0;
    LineBlock block("console=uart,io,0x2f8");
    boot::early_console_init();
    EXPECT_EQ(0x2f8u, early_serial_port);
    EXPECT_EQ(12u, uart.divisor());
}

TEST_F(EarlySerial, PutcharWaitsForAnEmptyTransmitter) {
    unsigned busy = 3;
    // Replaces the model's read handler. Offset 5 is line status and 0x20 its transmitter-empty
    // bit. Three reads see busy at 3, 2 and 1; the fourth sees 0 and reports ready. busy then
    // wraps, so a fifth read would look busy again and spoil the counts below.
    fake_ports().on_read = [&](uint16_t port) -> uint8_t {
        EXPECT_EQ(0x2fd, port);
        return busy-- > 0 ? 0x00 : 0x20;
    };
    early_serial_port = 0x2f8;
    boot::serial_putchar('A');
    // Four status reads and one write make five entries; a pause follows each of the three busy
    // reads.
    EXPECT_EQ(4u, fake_ports().log.size() - 1);
    EXPECT_EQ(3u, fake_ports().relax_count);
    EXPECT_EQ((PortAccess{Out, 0x2f8, 'A'}), fake_ports().log.back());
}

TEST_F(EarlySerial, PutcharGivesUpOnAStuckUartAndSendsAnyway) {
    // Bit 0x20 stays clear, so the wait ends at its limit of 65535 reads. The extra log entry is
    // the write, and the last read is not followed by a pause, hence 65534.
    uart.line_status = 0;
    early_serial_port = 0x3f8;
    boot::serial_putchar('z');
    EXPECT_EQ(65535u + 1, fake_ports().log.size());
    EXPECT_EQ(65534u, fake_ports().relax_count);
    EXPECT_EQ("z", fake_ports().written_to(0x3f8));
}

TEST_F(EarlySerial, PutcharWithoutAPortTouchesNothing) {
    boot::serial_putchar('A');
    EXPECT_TRUE(fake_ports().log.empty());
}

}  // namespace
