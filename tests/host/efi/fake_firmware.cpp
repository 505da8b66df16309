/*
 * Simulates, inside the test process, the UEFI services that a boot stub calls. The constructor
 * resets the low-memory areas, builds the system table, boot services and protocol records with 4-
 * or 8-byte pointers, and puts a dispatcher in `record.call`; activate() then hands that record to
 * the stub's configuration code. Calls go through call64 or call32, which check the target against
 * services() before jumping to a svc_ function. The services reach the live FakeFirmware through
 * `current`, log their names, check arguments with gtest and answer from fields the test sets.
 * Addresses are real host pointers, kept below 4 GiB so that 32-bit records can hold them.
 */
#include "tests/host/efi/fake_firmware.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstring>

namespace boot::testing {

namespace {

constexpr efi_status kOutOfResources = EFI_ERROR_BIT | 9;
constexpr efi_status kUnsupported = EFI_ERROR_BIT | 3;
constexpr uint64_t k4G = 1ull << 32;

uint8_t* map_low(size_t size) {
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) throw std::runtime_error("no memory below 4 GiB");
    return static_cast<uint8_t*>(p);
}

// Tables, instances and pool buffers: a bump allocator that each fake firmware resets.
constexpr size_t kArenaSize = 16 << 20;
uint8_t* arena() {
    static uint8_t* base = map_low(kArenaSize);
    return base;
}
// Next free offset. The mapping itself lives as long as the process; setting this to 0 hands the
// same memory to the next fake, so addresses from an earlier one must not be used.
size_t arena_used = 0;

// Page RAM for the stub: 2 MiB-aligned areas handed out one after the other, so that two
// callers in one test never share one; like the arena, each fake firmware starts over.
constexpr size_t kRamSize = 128 << 20;
constexpr size_t kRamAlign = 2 << 20;
size_t ram_used = 0;

FakeFirmware& fw() {
    if (!FakeFirmware::current) throw std::logic_error("no fake firmware");
    return *FakeFirmware::current;
}

template <class T>
T* at(uint64_t address) {
    return reinterpret_cast<T*>(address);
}

std::u16string read_u16(uint64_t address) {
    std::u16string s;
    for (auto* p = at<const char16_t>(address); *p; ++p) {
        if (s.size() > 1024) {
            ADD_FAILURE() << "UTF-16 text without a terminator";
            break;
        }
        s += *p;
    }
    return s;
}

bool same_guid(uint64_t address, const efi_guid& g) {
    return std::memcmp(at<const void>(address), &g, sizeof g) == 0;
}

using Service = uint64_t (*)(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t);

// --- the services

uint64_t svc_unexpected(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t) {
    ADD_FAILURE() << "a firmware service that the stub should not call";
    fw().calls.push_back("unexpected");
    return fw().narrow(kUnsupported);
}

uint64_t svc_output_string(uint64_t self, uint64_t text, uint64_t, uint64_t, uint64_t, uint64_t) {
    FakeFirmware& f = fw();
    f.calls.push_back("OutputString");
    EXPECT_EQ(self, f.con_out) << "OutputString with another This";
    f.output_calls.push_back(read_u16(text));
    return f.narrow(f.output_status);
}

uint64_t svc_allocate_pages(uint64_t type, uint64_t memory_type, uint64_t pages, uint64_t memory,
                            uint64_t, uint64_t) {
    FakeFirmware& f = fw();
    f.calls.push_back("AllocatePages");
    if (type != AllocateAddress || memory_type != EfiLoaderData) {
        ADD_FAILURE() << "AllocatePages type " << type << " memory type " << memory_type;
        return f.narrow(EFI_INVALID_PARAMETER);
    }
    uint64_t address = *at<uint64_t>(memory);  // EFI_PHYSICAL_ADDRESS: 64 bits on both
    f.page_requests.push_back({address, pages});
    if (f.refuse_address.count(address) || !f.conventional(address, pages))
        return f.narrow(EFI_NOT_FOUND);
    uint64_t end = address + pages * EFI_PAGE_SIZE;
    // Half-open ranges: a run of 2 pages at 0x100000 ends at 0x102000, so a request there passes
    // while one at 0x101000 overlaps and is refused.
    for (const PageRun& r : f.allocated)
        if (address < r.address + r.pages * EFI_PAGE_SIZE && r.address < end)
            return f.narrow(EFI_NOT_FOUND);
    // Bookkeeping only: `map` and map_key stay as they are, and no host memory is provided. A test
    // that lets the stub write to the address must map it first, with fixed_ram or low_ram.
    f.allocated.push_back({address, pages});
    return 0;
}

uint64_t svc_free_pages(uint64_t a1, uint64_t a2, uint64_t a3, uint64_t, uint64_t, uint64_t) {
    FakeFirmware& f = fw();
    f.calls.push_back("FreePages");
    // The address is a UINT64: two arguments for 32-bit firmware.
    PageRun run = f.is64 ? PageRun{a1, a2} : PageRun{a1 | a2 << 32, a3};
    f.freed.push_back(run);
    auto it = std::find(f.allocated.begin(), f.allocated.end(), run);
    if (it == f.allocated.end()) {
        ADD_FAILURE() << "FreePages of a run never allocated: 0x" << std::hex << run.address
                      << " pages " << run.pages;
        return f.narrow(EFI_NOT_FOUND);
    }
    f.allocated.erase(it);
    return 0;
}

uint64_t svc_get_memory_map(uint64_t size, uint64_t buffer, uint64_t key, uint64_t desc_size,
                            uint64_t version, uint64_t) {
    FakeFirmware& f = fw();
    f.calls.push_back("GetMemoryMap");
    // The hook runs before anything is read and may change the map. It gets the number of earlier
    // calls, so 0 at the first, because this call's size is pushed only afterwards.
    if (f.before_get_memory_map) f.before_get_memory_map(int(f.map_size_offered.size()));
    uint64_t offered = f.read_uintn(size);
    f.map_size_offered.push_back(offered);
    if (f.get_memory_map_status != EFI_SUCCESS) return f.narrow(f.get_memory_map_status);
    uint64_t needed = f.map.size() * f.descriptor_size;
    // Written even when the buffer is too small, so the caller can add room for whole descriptors
    // before it tries again.
    f.write_uintn(desc_size, f.descriptor_size);
    *at<uint32_t>(version) = 1;
    // Five descriptors of 48 bytes need 240: an offer of 200 is answered with 240, and neither the
    // buffer nor the key is written.
    if (offered < needed) {
        f.write_uintn(size, needed);
        return f.narrow(EFI_BUFFER_TOO_SMALL);
    }
    auto it = f.pool.find(buffer);
    if (it == f.pool.end() || it->second < offered)
        ADD_FAILURE() << "GetMemoryMap into a buffer smaller than the size offered";
    for (size_t i = 0; i < f.map.size(); ++i) {
        uint8_t* d = at<uint8_t>(buffer + i * f.descriptor_size);
        std::memset(d, 0xee, f.descriptor_size);  // a stub that ignores the stride reads this
        efi_memory_descriptor desc{f.map[i].type, 0, f.map[i].start, 0, f.map[i].pages, 0};
        // The record is 40 bytes, so with a stride of 48 the last 8 bytes of each slot keep 0xee;
        // a stride under 40 cuts the record instead of spilling into the next slot.
        std::memcpy(d, &desc, std::min<size_t>(sizeof desc, f.descriptor_size));
    }
    f.write_uintn(size, needed);
    f.write_uintn(key, f.map_key);
    return 0;
}

uint64_t svc_allocate_pool(uint64_t type, uint64_t size, uint64_t out, uint64_t, uint64_t,
                           uint64_t) {
    FakeFirmware& f = fw();
    f.calls.push_back("AllocatePool");
    EXPECT_EQ(type, EfiLoaderData);
    if (f.refuse_pool && f.refuse_pool(size)) return f.narrow(kOutOfResources);
    f.write_uintn(out, f.pool_alloc(size));
    return 0;
}

uint64_t svc_free_pool(uint64_t buffer, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t) {
    FakeFirmware& f = fw();
    f.calls.push_back("FreePool");
    // Only the exact start address matches, so a second FreePool of the same buffer is reported
    // too. The memory is neither reused nor overwritten until the arena starts over.
    if (!f.pool.erase(buffer)) {
        ADD_FAILURE() << "FreePool of 0x" << std::hex << buffer << ", not a pool buffer";
        return f.narrow(EFI_INVALID_PARAMETER);
    }
    return 0;
}

uint64_t svc_handle_protocol(uint64_t handle, uint64_t guid, uint64_t out, uint64_t, uint64_t,
                             uint64_t) {
    FakeFirmware& f = fw();
    f.calls.push_back("HandleProtocol");
    if (f.handle_protocol_status != EFI_SUCCESS) return f.narrow(f.handle_protocol_status);
    if (handle == f.device_handle && same_guid(guid, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID)) {
        f.write_uintn(out, f.fs_protocol);
        return 0;
    }
    return f.narrow(kUnsupported);
}

uint64_t svc_open_volume(uint64_t self, uint64_t out, uint64_t, uint64_t, uint64_t, uint64_t) {
    FakeFirmware& f = fw();
    f.calls.push_back("OpenVolume");
    EXPECT_EQ(self, f.fs_protocol);
    if (f.open_volume_status != EFI_SUCCESS) return f.narrow(f.open_volume_status);
    // The same directory instance goes out at every call. It has no entry in file_handles, so
    // open_files() does not count it and open_file() does not accept it.
    f.write_uintn(out, f.root_dir);
    return 0;
}

uint64_t svc_file_open(uint64_t self, uint64_t out, uint64_t name, uint64_t a4, uint64_t a5,
                       uint64_t a6) {
    FakeFirmware& f = fw();
    f.calls.push_back("Open");
    EXPECT_EQ(self, f.root_dir) << "Open relative to another directory";
    // OpenMode and Attributes are UINT64s: four arguments for 32-bit firmware, whose
    // last one the thunk's zeroed argument area supplies.
    uint64_t mode = f.is64 ? a4 : (a4 | a5 << 32);
    uint64_t attributes = f.is64 ? a5 : a6;
    EXPECT_EQ(mode, EFI_FILE_MODE_READ);
    EXPECT_EQ(attributes, 0u);
    std::u16string n = read_u16(name);
    f.opened.push_back(n);
    if (!f.files.count(n)) return f.narrow(EFI_NOT_FOUND);
    uint64_t handle = f.make_file_instance();
    f.file_handles[handle] = {n};
    f.write_uintn(out, handle);
    return 0;
}

FakeFirmware::OpenFile* open_file(uint64_t handle) {
    auto it = fw().file_handles.find(handle);
    // Closed handles keep their entry with `open` false, so a second Close or a Read after Close
    // fails here just like an unknown address.
    if (it == fw().file_handles.end() || !it->second.open) {
        ADD_FAILURE() << "a file operation on a handle that is not open";
        return nullptr;
    }
    return &it->second;
}

uint64_t svc_file_close(uint64_t self, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t) {
    fw().calls.push_back("Close");
    if (auto* file = open_file(self)) file->open = false;
    return 0;
}

uint64_t svc_file_read(uint64_t self, uint64_t size, uint64_t buffer, uint64_t, uint64_t,
                       uint64_t) {
    FakeFirmware& f = fw();
    f.calls.push_back("Read");
    auto* file = open_file(self);
    if (!file) return f.narrow(EFI_INVALID_PARAMETER);
    uint64_t wanted = f.read_uintn(size);
    f.read_requests.push_back(wanted);
    if (file->name == f.read_fails_for) return f.narrow(EFI_DEVICE_ERROR);
    const std::string& content = f.files[file->name].content;
    // The smallest of the request, the rest of the file and the test's limit. With 10 bytes of
    // content and max_read 4, requests of 100 return 4, 4, 2 and then 0, which with a success
    // status means end of file.
    uint64_t n = std::min({wanted, uint64_t(content.size() - file->position), f.max_read});
    std::memcpy(at<void>(buffer), content.data() + file->position, n);
    file->position += n;
    f.write_uintn(size, n);
    return 0;
}

uint64_t svc_file_get_info(uint64_t self, uint64_t guid, uint64_t size, uint64_t buffer, uint64_t,
                           uint64_t) {
    FakeFirmware& f = fw();
    f.calls.push_back("GetInfo");
    auto* file = open_file(self);
    if (!file) return f.narrow(EFI_INVALID_PARAMETER);
    EXPECT_TRUE(same_guid(guid, EFI_FILE_INFO_ID));
    uint64_t required = sizeof(efi_file_info) + 2 * (file->name.size() + 1);
    uint64_t offered = f.read_uintn(size);
    if (buffer == 0) {
        EXPECT_EQ(offered, 0u);
        if (f.first_info_answer != EFI_BUFFER_TOO_SMALL) return f.narrow(f.first_info_answer);
        f.write_uintn(size, required);
        return f.narrow(EFI_BUFFER_TOO_SMALL);
    }
    auto it = f.pool.find(buffer);
    if (it == f.pool.end() || it->second < offered)
        ADD_FAILURE() << "GetInfo into a buffer smaller than the size offered";
    // Acts as a file whose record outgrows the buffer between calls, counted per handle. With
    // info_grows at 2 and an offer of 100, the answer is 116, then 132 for an offer of 116, and
    // the offer of 132 goes on to the checks below.
    int& grown = f.info_grown[self];
    if (grown < f.info_grows) {
        ++grown;
        f.write_uintn(size, offered + 16);
        return f.narrow(EFI_BUFFER_TOO_SMALL);
    }
    if (f.info_status != EFI_SUCCESS) return f.narrow(f.info_status);
    if (offered < required) {
        f.write_uintn(size, required);
        return f.narrow(EFI_BUFFER_TOO_SMALL);
    }
    auto* info = at<efi_file_info>(buffer);
    std::memset(info, 0, required);
    info->Size = required;
    info->FileSize = f.files[file->name].content.size();
    std::memcpy(info->FileName, file->name.c_str(), 2 * (file->name.size() + 1));
    return 0;
}

uint64_t svc_probe(uint64_t a1, uint64_t a2, uint64_t a3, uint64_t a4, uint64_t a5, uint64_t a6) {
    FakeFirmware& f = fw();
    f.calls.push_back("probe");
    f.probe_calls.push_back({a1, a2, a3, a4, a5, a6});
    // Not passed through narrow(): with 32-bit firmware the test's function must return a value
    // below 4 GiB, or call32 reports it.
    return f.probe ? f.probe(f.probe_calls.back()) : 0;
}

std::set<uint64_t>& services() {
    // A new svc_ function here has to be added to this list, or the dispatchers will refuse it.
    // The set lasts for the whole process and also takes the addresses from add_fake_service().
    static std::set<uint64_t> all = [] {
        std::set<uint64_t> s;
        for (Service fn : {svc_unexpected, svc_output_string, svc_allocate_pages, svc_free_pages,
                           svc_get_memory_map, svc_allocate_pool, svc_free_pool,
                           svc_handle_protocol, svc_open_volume, svc_file_open, svc_file_close,
                           svc_file_read, svc_file_get_info, svc_probe})
            s.insert(reinterpret_cast<uint64_t>(fn));
        return s;
    }();
    return all;
}

uint64_t address_of(Service fn) { return reinterpret_cast<uint64_t>(fn); }

// --- the dispatchers in the record's `call`

uint64_t call64(uint64_t service, uint64_t a1, uint64_t a2, uint64_t a3, uint64_t a4, uint64_t a5,
                uint64_t a6) {
    // Slots that were not filled in hold 0xcc bytes; jumping there could crash the test process,
    // so an unknown target becomes a test failure and an error status.
    if (!is_fake_service(service)) {
        ADD_FAILURE() << "call to 0x" << std::hex << service << ", which is no service";
        return EFI_INVALID_PARAMETER;
    }
    return reinterpret_cast<Service>(service)(a1, a2, a3, a4, a5, a6);
}

// What efi64_thunk does for the firmware: the low 32 bits of five arguments, 0 after
// them (the zeroed argument area), and the answer widened by the thunk's own routine.
uint64_t call32(uint64_t service, uint64_t a1, uint64_t a2, uint64_t a3, uint64_t a4, uint64_t a5,
                uint64_t) {
    if (service >= k4G || !is_fake_service(service)) {
        ADD_FAILURE() << "call to 0x" << std::hex << service << ", which is no service";
        return EFI_INVALID_PARAMETER;
    }
    uint64_t args[5] = {a1, a2, a3, a4, a5};
    for (int i = 0; i < 5; ++i)
        if (args[i] >= k4G)
            ADD_FAILURE() << "argument " << i + 1 << " of a 32-bit call is 0x" << std::hex
                          << args[i] << ": above 4 GiB";
    uint64_t status = reinterpret_cast<Service>(service)(uint32_t(a1), uint32_t(a2), uint32_t(a3),
                                                         uint32_t(a4), uint32_t(a5), 0);
    EXPECT_LT(status, k4G) << "a 32-bit firmware answer wider than 32 bits";
    return efi_widen_status(uint32_t(status));
}

// Every member slot of a record from byte `from` on leads to svc_unexpected.
template <class W, class R>
void fill_slots(R* record, size_t from) {
    W unexpected = W(address_of(svc_unexpected));
    auto* bytes = reinterpret_cast<uint8_t*>(record);
    // Steps in pointer-sized slots and stops before a partial one, so it never writes past the
    // record. Data members after `from` get the address as well.
    for (size_t pos = from; pos + sizeof(W) <= sizeof(R); pos += sizeof(W))
        std::memcpy(bytes + pos, &unexpected, sizeof(W));
}

template <class W>
void build_tables(FakeFirmware& f) {
    auto* st = reinterpret_cast<efi_system_table<W>*>(low_alloc(0x100));
    auto* bs = reinterpret_cast<efi_boot_services<W>*>(low_alloc(0x200));
    // Has to precede the assignments below, since it overwrites every slot after the header.
    fill_slots<W>(bs, sizeof bs->Hdr);
    bs->AllocatePages = W(address_of(svc_allocate_pages));
    bs->FreePages = W(address_of(svc_free_pages));
    bs->GetMemoryMap = W(address_of(svc_get_memory_map));
    bs->AllocatePool = W(address_of(svc_allocate_pool));
    bs->FreePool = W(address_of(svc_free_pool));
    bs->HandleProtocol = W(address_of(svc_handle_protocol));

    auto* con = reinterpret_cast<efi_simple_text_output_protocol<W>*>(low_alloc(0x40));
    con->Reset = W(address_of(svc_unexpected));
    con->OutputString = W(address_of(svc_output_string));

    auto* image = reinterpret_cast<efi_loaded_image_protocol<W>*>(low_alloc(0x80));
    f.device_handle = reinterpret_cast<uint64_t>(low_alloc(16));
    image->DeviceHandle = W(f.device_handle);

    auto* fs = reinterpret_cast<efi_simple_file_system_protocol<W>*>(low_alloc(0x20));
    fs->Revision = 0x10000;
    fs->OpenVolume = W(address_of(svc_open_volume));

    st->Hdr.Signature = EFI_SYSTEM_TABLE_SIGNATURE;
    st->ConOut = W(reinterpret_cast<uint64_t>(con));
    st->BootServices = W(reinterpret_cast<uint64_t>(bs));

    f.system_table = reinterpret_cast<uint64_t>(st);
    f.boot_services = reinterpret_cast<uint64_t>(bs);
    f.con_out = reinterpret_cast<uint64_t>(con);
    f.loaded_image = reinterpret_cast<uint64_t>(image);
    f.fs_protocol = reinterpret_cast<uint64_t>(fs);
}

template <class W>
uint64_t build_file_instance() {
    auto* file = reinterpret_cast<efi_file_protocol<W>*>(low_alloc(0x80));
    file->Revision = 0x10000;
    fill_slots<W>(file, sizeof file->Revision);
    file->Open = W(address_of(svc_file_open));
    file->Close = W(address_of(svc_file_close));
    file->Read = W(address_of(svc_file_read));
    file->GetInfo = W(address_of(svc_file_get_info));
    return reinterpret_cast<uint64_t>(file);
}

}  // namespace

uint8_t* low_alloc(size_t size, size_t align) {
    // Rounds up to the alignment, which must be a power of two: offset 13 with alignment 8 becomes
    // (13 + 7) & ~7 = 16.
    size_t at = (arena_used + align - 1) & ~(align - 1);
    if (at + size > kArenaSize) throw std::runtime_error("fake firmware arena exhausted");
    arena_used = at + size;
    uint8_t* p = arena() + at;
    std::memset(p, 0xcc, size);  // whatever the stub reads at a wrong position is garbage
    return p;
}

uint64_t low_ram(size_t size) {
    // One extra 2 MiB is mapped so that the full area still fits after the start is rounded up.
    // The contents are not cleared between fakes, so bytes from an earlier test may remain.
    static uint8_t* base = map_low(kRamSize + kRamAlign);
    const uint64_t start = (reinterpret_cast<uint64_t>(base) + kRamAlign - 1) & ~(kRamAlign - 1);
    const size_t at = ram_used;
    // Offsets stay multiples of 2 MiB and never pass kRamSize, so the subtraction cannot wrap,
    // whereas `at + size` could for a huge request.
    if (size > kRamSize - at) throw std::runtime_error("low RAM exhausted");
    ram_used = at + ((size + kRamAlign - 1) & ~(kRamAlign - 1));
    return start + at;
}

uint64_t fixed_ram(uint64_t address, size_t size) {
    static std::map<uint64_t, size_t> mapped;
    // Mappings stay for the whole process, contents included. A larger request at a known address
    // goes on to mmap and throws because the old mapping is in the way, so ask for the largest
    // size first.
    if (mapped.count(address) && mapped[address] >= size) return address;
    void* want = reinterpret_cast<void*>(address);
    // MAP_FIXED_NOREPLACE fails rather than replace an existing mapping. Kernels that do not know
    // the flag treat the address as a hint, so comparing the result covers both outcomes.
    void* p = mmap(want, size, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (p != want) throw std::runtime_error("no host memory at the fixed address");
    mapped[address] = size;
    return address;
}

void run_low(const std::function<void()>& body) {
    constexpr size_t kStack = 4 << 20;
    // Addresses of locals on this stack fit the 32-bit arguments that call32 accepts.
    uint8_t* stack = map_low(kStack);
    std::memset(stack, 0xaa, kStack);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstack(&attr, stack, kStack);
    pthread_t thread;
    // pthread takes a plain function pointer, so the body travels as the argument. An exception
    // that leaves it would end the process, as nothing catches it on this thread.
    auto run = [](void* arg) -> void* {
        (*static_cast<const std::function<void()>*>(arg))();
        return nullptr;
    };
    if (pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&body)) != 0)
        throw std::runtime_error("no thread");
    // The join comes first: until the thread ends it uses both `body` and the stack unmapped
    // below.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    munmap(stack, kStack);
}

FakeFirmware* FakeFirmware::current = nullptr;

FakeFirmware::FakeFirmware(bool is64) : is64(is64) {
    // Reset before the tables are built, since building takes from the arena. A second fake would
    // overwrite the first one's tables, so keep one alive at a time.
    arena_used = 0;
    ram_used = 0;
    current = this;
    if (is64)
        build_tables<uint64_t>(*this);
    else
        build_tables<uint32_t>(*this);
    root_dir = make_file_instance();
    record.image_handle = reinterpret_cast<uint64_t>(low_alloc(16));
    record.system_table = system_table;
    record.call = is64 ? call64 : call32;
    record.is64 = is64;
}

FakeFirmware::~FakeFirmware() {
    current = nullptr;
    efi_active_config = nullptr;
}

// ASSERT_EQ only returns from this function; the calling test goes on unless it checks for a fatal
// failure itself.
void FakeFirmware::activate() { ASSERT_EQ(efi_config_setup(&record), EFI_SUCCESS); }

uint64_t FakeFirmware::narrow(efi_status status) const {
    if (is64) return status;
    // Moves the top four bits of the 64-bit status to the top of 32 bits and keeps the low 28:
    // 0x800000000000000e (not found) becomes 0x8000000e.
    return (status >> 32 & 0xf0000000) | (status & 0x0fffffff);
}

uint64_t FakeFirmware::read_uintn(uint64_t address) const {
    return is64 ? *at<uint64_t>(address) : *at<uint32_t>(address);
}

void FakeFirmware::write_uintn(uint64_t address, uint64_t value) const {
    if (is64) {
        *at<uint64_t>(address) = value;
    } else {
        EXPECT_LT(value, k4G);
        *at<uint32_t>(address) = uint32_t(value);
    }
}

int FakeFirmware::count(const std::string& service) const {
    return int(std::count(calls.begin(), calls.end(), service));
}

std::string FakeFirmware::console() const {
    std::string s;
    for (const auto& text : output_calls)
        for (char16_t c : text) s += c < 0x80 ? char(c) : '?';
    return s;
}

int FakeFirmware::open_files() const {
    int n = 0;
    for (const auto& [handle, file] : file_handles) n += file.open;
    return n;
}

uint64_t FakeFirmware::make_file_instance() {
    return is64 ? build_file_instance<uint64_t>() : build_file_instance<uint32_t>();
}

uint64_t FakeFirmware::pool_alloc(uint64_t size) {
    // A size of 0 still takes one byte, so buffers have distinct addresses and the map keeps one
    // entry per buffer; the recorded size stays 0.
    uint64_t address = reinterpret_cast<uint64_t>(low_alloc(size ? size : 1, 8));
    pool[address] = size;
    return address;
}

bool FakeFirmware::conventional(uint64_t address, uint64_t pages) const {
    uint64_t end = address + pages * EFI_PAGE_SIZE;
    // The run must fit in a single entry: one that crosses from one conventional range into an
    // adjacent one is refused.
    for (const FakeRange& r : map)
        if (r.type == EfiConventionalMemory && r.start <= address &&
            end <= r.start + r.pages * EFI_PAGE_SIZE)
            return true;
    return false;
}

uint64_t FakeFirmware::probe_service() const { return address_of(svc_probe); }

bool is_fake_service(uint64_t address) { return services().count(address) != 0; }

void add_fake_service(uint64_t address) { services().insert(address); }

}  // namespace boot::testing
