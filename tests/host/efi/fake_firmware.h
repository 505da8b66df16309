// A fake UEFI firmware for the stub's host tests.
//
// Its tables are real tables in memory, in the 64-bit or the 32-bit layout; every service
// slot holds the address of a function in this file. The configuration record's `call`
// is a host dispatcher that stands in for efi_call (64-bit) or efi64_thunk (32-bit): for
// 32-bit firmware it hands five arguments over as their low 32 bits and widens the answer
// with the real efi_widen_status. 32-bit tables, buffers and the stack that the stub runs
// on lie below 4 GiB (the test binary is linked without PIE, so its code and data do too).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "boot/efi/config.h"

namespace boot::testing {

// Memory below 4 GiB that tests may also hand out as "physical" pages.
uint8_t* low_alloc(size_t size, size_t align = 16);
// A 2 MiB-aligned area of `size` bytes below 4 GiB for page allocations that the stub
// writes into (the initrd, a moved image). Each call of a test gets an area of its own;
// a new fake firmware hands them out again from the start.
uint64_t low_ram(size_t size);
// Host memory at exactly `address`: firmware RAM below 16 MiB (the test binaries are linked
// without PIE at 4 MiB, so the 2 MiB below them are free), or an image far above 4 GiB.
uint64_t fixed_ram(uint64_t address, size_t size);

// Runs `body` on a thread whose stack lies below 4 GiB and is filled with 0xaa, so that
// the stub's locals are reachable by 32-bit firmware and an output that the stub forgot
// to clear keeps a visible upper half.
void run_low(const std::function<void()>& body);

struct FakeRange {
    uint32_t type;
    uint64_t start;
    uint64_t pages;
};

struct PageRun {
    uint64_t address;
    uint64_t pages;
    bool operator==(const PageRun&) const = default;
};

struct FakeFile {
    std::string content;
};

class FakeFirmware {
  public:
    explicit FakeFirmware(bool is64);
    ~FakeFirmware();
    FakeFirmware(const FakeFirmware&) = delete;
    FakeFirmware& operator=(const FakeFirmware&) = delete;

    // Points the stub at this firmware (efi_config_setup on `record`).
    void activate();

    const bool is64;
    alignas(8) efi_config_record record{};  // image handle, system table, call, is64 set
    uint64_t system_table = 0;
    uint64_t boot_services = 0;
    uint64_t con_out = 0;
    uint64_t loaded_image = 0;
    uint64_t device_handle = 0;
    uint64_t fs_protocol = 0;
    uint64_t root_dir = 0;

    // A 64-bit status as this firmware's width reports it.
    uint64_t narrow(efi_status status) const;
    uint64_t read_uintn(uint64_t address) const;
    void write_uintn(uint64_t address, uint64_t value) const;

    // --- every call, by service name, in order
    std::vector<std::string> calls;
    int count(const std::string& service) const;

    // --- console
    std::vector<std::u16string> output_calls;
    efi_status output_status = EFI_SUCCESS;
    std::string console() const;  // everything printed, as 8-bit text

    // --- memory map
    std::vector<FakeRange> map;
    uint32_t descriptor_size = 40;
    uint64_t map_key = 0x51;
    std::vector<uint64_t> map_size_offered;  // the buffer size of each GetMemoryMap
    std::function<void(int attempt)> before_get_memory_map;
    efi_status get_memory_map_status = EFI_SUCCESS;

    // --- pages
    std::vector<PageRun> allocated;
    std::vector<PageRun> page_requests;  // every AllocatePages, granted or not
    std::vector<PageRun> freed;
    std::set<uint64_t> refuse_address;

    // --- pool
    std::map<uint64_t, uint64_t> pool;  // live buffers: address -> size
    std::function<bool(uint64_t size)> refuse_pool;

    // --- file system on the image's device
    std::map<std::u16string, FakeFile> files;
    efi_status handle_protocol_status = EFI_SUCCESS;
    efi_status open_volume_status = EFI_SUCCESS;
    efi_status first_info_answer = EFI_BUFFER_TOO_SMALL;  // to the size query
    int info_grows = 0;                                   // times the info needs more room again
    efi_status info_status = EFI_SUCCESS;                 // to the query with a big enough buffer
    uint64_t max_read = ~0ull;                            // bytes delivered per Read at most
    std::u16string read_fails_for;                        // name of a file whose Read fails
    std::vector<std::u16string> opened;                   // names, in order of Open
    std::vector<uint64_t> read_requests;                  // the byte count of each Read
    int open_files() const;

    // --- a service of no protocol, for tests of the call layer: it sees the arguments
    // as the firmware receives them and answers with the firmware's own width.
    uint64_t probe_service() const;
    std::function<uint64_t(const std::vector<uint64_t>& args)> probe;
    std::vector<std::vector<uint64_t>> probe_calls;

    // The firmware under test, for the service functions.
    static FakeFirmware* current;

    // --- state behind the service functions
    struct OpenFile {
        std::u16string name;
        uint64_t position = 0;
        bool open = true;
    };
    std::map<uint64_t, OpenFile> file_handles;
    std::map<uint64_t, int> info_grown;
    uint64_t make_file_instance();
    uint64_t pool_alloc(uint64_t size);
    bool conventional(uint64_t address, uint64_t pages) const;
};

// The services installed in the tables; anything else called through the record is an
// error of the stub.
bool is_fake_service(uint64_t address);
// A further service that a test installs (in a table slot or a protocol instance).
void add_fake_service(uint64_t address);

}  // namespace boot::testing
