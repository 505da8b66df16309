/*
 * Adds scripted handle lookup, display, PCI and exit services to an already built FakeFirmware.
 * The constructor overwrites slots in that fake's boot services table, and the add_ methods then
 * build protocol instances and list them under new handles. Calls from the code under test land in
 * the svc_ functions, which find their state through BootFirmware::current, match the This
 * argument to the record the test supplied, and shrink their status with narrow(). They log to the
 * base fake's `calls`, so a test sees one sequence for both sets of services.
 */
#include "tests/host/efi/fake_boot.h"

#include <gtest/gtest.h>

#include <cstring>

namespace boot::testing {

namespace {

constexpr efi_status kUnsupported = EFI_ERROR_BIT | 3;

using Service = uint64_t (*)(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t);

BootFirmware& boot_fw() {
    if (!BootFirmware::current) throw std::logic_error("no boot firmware");
    return *BootFirmware::current;
}

bool same_guid(uint64_t address, const efi_guid& g) {
    return std::memcmp(reinterpret_cast<const void*>(address), &g, sizeof g) == 0;
}

// Records a protocol call and finds what the test gave the instance `self`; null for an
// unknown This.
template <class T>
const T* protocol_call(const char* name, const std::vector<uint64_t>& instances,
                       const std::vector<T>& values, uint64_t self) {
    boot_fw().fw.calls.push_back(name);
    // Index i names the same object in both vectors because each add_ method pushes one entry to
    // each. The result points into `values`, so another add_ call may leave it dangling.
    for (size_t i = 0; i < instances.size(); ++i)
        if (instances[i] == self) return &values[i];
    ADD_FAILURE() << name << " with an unknown This";
    return nullptr;
}

// Recomputes the matches at each call, then answers either the size query or the fill. Three
// matches on 32-bit firmware need 3 * 4 = 12 bytes: an offer of 8 gets 12 written back with
// locate_size_status, an offer of 16 gets three handles and a size of 12.
uint64_t svc_locate_handle(uint64_t type, uint64_t guid, uint64_t key, uint64_t size,
                           uint64_t buffer, uint64_t) {
    BootFirmware& b = boot_fw();
    FakeFirmware& f = b.fw;
    f.calls.push_back("LocateHandle");
    EXPECT_EQ(type, ByProtocol);
    EXPECT_EQ(key, 0u);
    std::vector<uint64_t> found;
    for (const auto& h : b.handles)
        for (const auto& p : h.protocols)
            if (same_guid(guid, p.guid)) {
                found.push_back(h.address);
                break;
            }
    if (found.empty()) return f.narrow(EFI_NOT_FOUND);
    const uint64_t width = f.is64 ? 8 : 4;
    const uint64_t needed = found.size() * width;
    const uint64_t offered = f.read_uintn(size);
    if (buffer == 0 || offered < needed) {
        f.write_uintn(size, needed);
        return f.narrow(b.locate_size_status);
    }
    // Checked after the size query, so a test can let that succeed and fail only the call that
    // would fill the buffer.
    if (b.locate_status != EFI_SUCCESS) return f.narrow(b.locate_status);
    // Looked up by exact start address, so a stack buffer is reported too. The failure does not
    // stop the fill below.
    auto it = f.pool.find(buffer);
    if (it == f.pool.end() || it->second < offered)
        ADD_FAILURE() << "LocateHandle into a buffer smaller than the size offered";
    for (size_t i = 0; i < found.size(); ++i) f.write_uintn(buffer + i * width, found[i]);
    f.write_uintn(size, needed);
    return 0;
}

uint64_t svc_handle_protocol(uint64_t handle, uint64_t guid, uint64_t out, uint64_t a4, uint64_t a5,
                             uint64_t a6) {
    BootFirmware& b = boot_fw();
    FakeFirmware& f = b.fw;
    // The base service knows only the device's file system, so the loaded image has to be answered
    // here. handle_protocol_status applies to this case and to the base service, not to handles
    // the test added.
    if (handle == f.record.image_handle && same_guid(guid, EFI_LOADED_IMAGE_PROTOCOL_GUID)) {
        f.calls.push_back("HandleProtocol");
        if (f.handle_protocol_status != EFI_SUCCESS) return f.narrow(f.handle_protocol_status);
        f.write_uintn(out, f.loaded_image);
        return 0;
    }
    for (const auto& h : b.handles) {
        if (h.address != handle) continue;
        f.calls.push_back("HandleProtocol");
        for (const auto& p : h.protocols)
            if (same_guid(guid, p.guid)) {
                f.write_uintn(out, p.instance);
                return 0;
            }
        return f.narrow(kUnsupported);
    }
    // The file system of the image's device: the base fake's own answer.
    return reinterpret_cast<Service>(b.base_handle_protocol)(handle, guid, out, a4, a5, a6);
}

uint64_t svc_exit_boot_services(uint64_t handle, uint64_t key, uint64_t, uint64_t, uint64_t,
                                uint64_t) {
    BootFirmware& b = boot_fw();
    FakeFirmware& f = b.fw;
    f.calls.push_back("ExitBootServices");
    EXPECT_EQ(handle, f.record.image_handle);
    EXPECT_FALSE(b.exited) << "ExitBootServices after boot services have ended";
    b.exit_keys.push_back(key);
    // Comes before the key check, so the call that triggers the change already fails. With map_key
    // 0x20 and a call passing 0x20, the key becomes 0x30 and the caller is refused until it reads
    // the map again. The extra descriptor also makes a buffer sized exactly for the old map too
    // small.
    if (b.key_goes_stale) {
        b.key_goes_stale = false;
        f.map_key += 0x10;
        f.map.push_back({EfiConventionalMemory, 0x7f000000, 1});
    }
    // Refuses whatever the key is: with exit_refusals at 2, the third call is the first whose key
    // decides.
    if (b.exit_refusals > 0) {
        --b.exit_refusals;
        return f.narrow(EFI_INVALID_PARAMETER);
    }
    if (key != f.map_key) return f.narrow(EFI_INVALID_PARAMETER);
    b.exited = true;
    return 0;
}

uint64_t svc_query_mode(uint64_t self, uint64_t mode, uint64_t size, uint64_t info, uint64_t,
                        uint64_t) {
    BootFirmware& b = boot_fw();
    const FakeGop* g = protocol_call("QueryMode", b.gop_instances, b.gops, self);
    if (!g) return b.fw.narrow(EFI_INVALID_PARAMETER);
    // add_gop numbers the current mode 3 + index, so the pointer difference recovers it: the
    // second instance must be asked for mode 4.
    EXPECT_EQ(mode, uint64_t(3 + (g - b.gops.data())))
        << "QueryMode for another mode than the current one";
    if (g->query_status != EFI_SUCCESS) return b.fw.narrow(g->query_status);
    auto* record = reinterpret_cast<efi_graphics_output_mode_information*>(
        low_alloc(sizeof(efi_graphics_output_mode_information)));
    *record = {0, g->width, g->height, g->pixel_format, g->masks, g->pixels_per_scan_line};
    b.fw.write_uintn(size, sizeof *record);
    b.fw.write_uintn(info, reinterpret_cast<uint64_t>(record));
    return 0;
}

uint64_t svc_uga_get_mode(uint64_t self, uint64_t h, uint64_t v, uint64_t depth, uint64_t rate,
                          uint64_t) {
    BootFirmware& b = boot_fw();
    const FakeUga* u = protocol_call("GetMode", b.uga_instances, b.ugas, self);
    if (!u) return b.fw.narrow(EFI_INVALID_PARAMETER);
    if (u->status != EFI_SUCCESS) return b.fw.narrow(u->status);
    *reinterpret_cast<uint32_t*>(h) = u->width;
    *reinterpret_cast<uint32_t*>(v) = u->height;
    *reinterpret_cast<uint32_t*>(depth) = 32;
    *reinterpret_cast<uint32_t*>(rate) = 60;
    return 0;
}

uint64_t svc_pci_attributes(uint64_t self, uint64_t op, uint64_t a3, uint64_t a4, uint64_t a5,
                            uint64_t) {
    BootFirmware& b = boot_fw();
    const FakePci* p = protocol_call("Attributes", b.pci_instances, b.pcis, self);
    if (!p) return b.fw.narrow(EFI_INVALID_PARAMETER);
    // The attribute value is a UINT64: two arguments for 32-bit firmware.
    uint64_t attributes = b.fw.is64 ? a3 : (a3 | a4 << 32);
    uint64_t result = b.fw.is64 ? a4 : a5;
    EXPECT_EQ(op, EfiPciIoAttributeOperationGet);
    EXPECT_EQ(attributes, 0u);
    if (p->attributes_status != EFI_SUCCESS) return b.fw.narrow(p->attributes_status);
    *reinterpret_cast<uint64_t*>(result) = 0x107;
    return 0;
}

uint64_t svc_pci_read(uint64_t self, uint64_t width, uint64_t offset, uint64_t count,
                      uint64_t buffer, uint64_t) {
    BootFirmware& b = boot_fw();
    const FakePci* p = protocol_call("Pci.Read", b.pci_instances, b.pcis, self);
    if (!p) return b.fw.narrow(EFI_INVALID_PARAMETER);
    EXPECT_EQ(width, EfiPciIoWidthUint16);
    EXPECT_EQ(count, 1u);
    // Offset 0 takes vendor_status and any other offset devid_status, so a test can fail the
    // second read alone.
    efi_status status = offset == 0 ? p->vendor_status : p->devid_status;
    if (status != EFI_SUCCESS) return b.fw.narrow(status);
    // An offset other than 0 or 2 yields 0xdead, which makes a misplaced read visible in the
    // result.
    uint16_t value = offset == 0 ? p->vendor : offset == 2 ? p->device : 0xdead;
    std::memcpy(reinterpret_cast<void*>(buffer), &value, 2);
    return 0;
}

uint64_t svc_pci_get_location(uint64_t self, uint64_t seg, uint64_t bus, uint64_t dev, uint64_t fn,
                              uint64_t) {
    BootFirmware& b = boot_fw();
    const FakePci* p = protocol_call("GetLocation", b.pci_instances, b.pcis, self);
    if (!p) return b.fw.narrow(EFI_INVALID_PARAMETER);
    if (p->location_status != EFI_SUCCESS) return b.fw.narrow(p->location_status);
    b.fw.write_uintn(seg, p->segment);
    b.fw.write_uintn(bus, p->bus);
    b.fw.write_uintn(dev, p->dev);
    b.fw.write_uintn(fn, p->function);
    return 0;
}

// Registration matters: call64 and call32 refuse an address that is not in the service set.
// Callers cast the result to W, so for 32-bit tables the functions have to lie below 4 GiB.
uint64_t address_of(Service fn) {
    uint64_t a = reinterpret_cast<uint64_t>(fn);
    add_fake_service(a);
    return a;
}

template <class W>
void patch_boot_services(BootFirmware& b) {
    auto* bs = reinterpret_cast<efi_boot_services<W>*>(b.fw.boot_services);
    // Saved before the slot is replaced; afterwards the fallback in svc_handle_protocol would call
    // itself.
    b.base_handle_protocol = bs->HandleProtocol;
    bs->HandleProtocol = W(address_of(svc_handle_protocol));
    bs->LocateHandle = W(address_of(svc_locate_handle));
    bs->ExitBootServices = W(address_of(svc_exit_boot_services));
}

template <class W>
uint64_t make_gop(uint32_t current, uint64_t frame_buffer) {
    auto* mode = reinterpret_cast<efi_graphics_output_protocol_mode<W>*>(
        low_alloc(sizeof(efi_graphics_output_protocol_mode<W>)));
    // Fields not set here keep low_alloc's 0xcc fill, so geometry taken from this record instead
    // of QueryMode is garbage.
    mode->MaxMode = 8;
    mode->Mode = current;
    mode->FrameBufferBase = frame_buffer;
    auto* gop = reinterpret_cast<efi_graphics_output_protocol<W>*>(
        low_alloc(sizeof(efi_graphics_output_protocol<W>)));
    std::memset(gop, 0, sizeof *gop);
    gop->QueryMode = W(address_of(svc_query_mode));
    gop->Mode = W(reinterpret_cast<uint64_t>(mode));
    return reinterpret_cast<uint64_t>(gop);
}

template <class W>
uint64_t make_uga() {
    auto* uga = reinterpret_cast<efi_uga_draw_protocol<W>*>(low_alloc(0x20));
    uga->GetMode = W(address_of(svc_uga_get_mode));
    return reinterpret_cast<uint64_t>(uga);
}

template <class W>
uint64_t make_pci(const FakePci& p) {
    auto* pci =
        reinterpret_cast<efi_pci_io_protocol<W>*>(low_alloc(sizeof(efi_pci_io_protocol<W>)));
    std::memset(pci, 0, sizeof *pci);
    pci->PciRead = W(address_of(svc_pci_read));
    pci->GetLocation = W(address_of(svc_pci_get_location));
    pci->Attributes = W(address_of(svc_pci_attributes));
    pci->RomSize = p.rom.size();
    if (p.rom_image) {
        uint8_t* rom = low_alloc(p.rom.size() + 1);
        std::memcpy(rom, p.rom.data(), p.rom.size());
        pci->RomImage = W(reinterpret_cast<uint64_t>(rom));
    }
    return reinterpret_cast<uint64_t>(pci);
}

}  // namespace

BootFirmware* BootFirmware::current = nullptr;

BootFirmware::BootFirmware(FakeFirmware& fw) : fw(fw) {
    current = this;
    if (fw.is64)
        patch_boot_services<uint64_t>(*this);
    else
        patch_boot_services<uint32_t>(*this);
}

BootFirmware::~BootFirmware() { current = nullptr; }

// The 16 bytes only give the handle a distinct low address. The reference may dangle once the next
// handle grows the vector.
BootFirmware::Handle& BootFirmware::new_handle() {
    handles.push_back({reinterpret_cast<uint64_t>(low_alloc(16)), {}});
    return handles.back();
}

uint64_t BootFirmware::add_gop(const FakeGop& gop) {
    // Taken before the push, so it uses the new entry's index: 3 for the first display, 4 for the
    // second.
    uint32_t current_mode = uint32_t(3 + gops.size());
    uint64_t instance = fw.is64 ? make_gop<uint64_t>(current_mode, gop.frame_buffer)
                                : make_gop<uint32_t>(current_mode, gop.frame_buffer);
    gops.push_back(gop);
    gop_instances.push_back(instance);
    Handle& h = new_handle();
    h.protocols.push_back({EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, instance});
    if (gop.console)
        h.protocols.push_back(
            {EFI_CONSOLE_OUT_DEVICE_GUID, reinterpret_cast<uint64_t>(low_alloc(8))});
    return h.address;
}

uint64_t BootFirmware::add_uga(const FakeUga& uga) {
    uint64_t instance = fw.is64 ? make_uga<uint64_t>() : make_uga<uint32_t>();
    ugas.push_back(uga);
    uga_instances.push_back(instance);
    Handle& h = new_handle();
    h.protocols.push_back({EFI_UGA_DRAW_PROTOCOL_GUID, instance});
    // This instance has no function slots and is not in pci_instances; it exists only so that the
    // handle answers for PCI I/O.
    if (uga.pci)
        h.protocols.push_back({EFI_PCI_IO_PROTOCOL_GUID, reinterpret_cast<uint64_t>(low_alloc(8))});
    return h.address;
}

uint64_t BootFirmware::add_pci(const FakePci& pci) {
    // make_pci copies the ROM into the arena, so changing pcis[i].rom later has no effect on what
    // the stub reads.
    uint64_t instance = fw.is64 ? make_pci<uint64_t>(pci) : make_pci<uint32_t>(pci);
    pcis.push_back(pci);
    pci_instances.push_back(instance);
    Handle& h = new_handle();
    h.protocols.push_back({EFI_PCI_IO_PROTOCOL_GUID, instance});
    return h.address;
}

void BootFirmware::set_load_options(const std::u16string& text, int64_t bytes) {
    EXPECT_TRUE(fw.is64) << "load options are read in the 64-bit layout";
    auto* image = reinterpret_cast<efi_loaded_image_protocol<uint64_t>*>(fw.loaded_image);
    auto* units = reinterpret_cast<char16_t*>(low_alloc(2 * (text.size() + 1), 2));
    std::memcpy(units, text.c_str(), 2 * (text.size() + 1));
    // A null pointer needs both an empty text and the default length; an explicit 0 bytes still
    // gives a real address.
    image->LoadOptions = text.empty() && bytes < 0 ? 0 : reinterpret_cast<uint64_t>(units);
    // For "abc" the default is 2 * 4 = 8 bytes; passing 3 instead ends the options inside the
    // second unit.
    image->LoadOptionsSize = uint32_t(bytes < 0 ? 2 * (text.size() + 1) : bytes);
}

// Writes through the 64-bit layout without looking at fw.is64, so it fits only 64-bit firmware.
void BootFirmware::set_image_base(uint64_t base) {
    reinterpret_cast<efi_loaded_image_protocol<uint64_t>*>(fw.loaded_image)->ImageBase = base;
}

}  // namespace boot::testing
