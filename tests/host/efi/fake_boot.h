// The fake firmware's display, PCI and exit services, for the tests of the stub's main
// sequence. It installs its own LocateHandle, HandleProtocol (which falls back to the
// base fake's for the file system) and ExitBootServices in the base fake's tables, and
// builds protocol instances of the base fake's width.
#pragma once

#include <string>
#include <vector>

#include "boot/efi/protocols.h"
#include "tests/host/efi/fake_firmware.h"

namespace boot::testing {

struct FakeGop {
    uint32_t width = 1024, height = 768;
    uint32_t pixel_format = PixelBlueGreenRedReserved8BitPerColor;
    efi_pixel_bitmask masks{};
    uint32_t pixels_per_scan_line = 1024;
    uint64_t frame_buffer = 0x80000000;
    bool console = false;                   // carries the console-output device GUID
    efi_status query_status = EFI_SUCCESS;  // QueryMode's answer
};

struct FakeUga {
    uint32_t width = 800, height = 600;
    bool pci = false;                 // also carries PCI I/O
    efi_status status = EFI_SUCCESS;  // GetMode's answer
};

struct FakePci {
    uint16_t vendor = 0x1234, device = 0x1111;
    uint64_t segment = 0, bus = 0, dev = 2, function = 0;
    std::string rom;        // empty: RomSize 0
    bool rom_image = true;  // false: RomImage 0
    efi_status attributes_status = EFI_SUCCESS;
    efi_status vendor_status = EFI_SUCCESS;
    efi_status devid_status = EFI_SUCCESS;
    efi_status location_status = EFI_SUCCESS;
};

class BootFirmware {
  public:
    explicit BootFirmware(FakeFirmware& fw);
    ~BootFirmware();

    FakeFirmware& fw;

    // Each returns the new handle; handles are listed in the order they were added.
    uint64_t add_gop(const FakeGop& gop);
    uint64_t add_uga(const FakeUga& uga);
    uint64_t add_pci(const FakePci& pci);

    // The 64-bit loaded-image record: load options of `bytes` bytes (default: the
    // text's units and a terminating 0) and the image base.
    void set_load_options(const std::u16string& text, int64_t bytes = -1);
    void set_image_base(uint64_t base);

    // Answers of LocateHandle: to the size query (when it would say too small), and to
    // the call with a buffer.
    efi_status locate_size_status = EFI_BUFFER_TOO_SMALL;
    efi_status locate_status = EFI_SUCCESS;
    // ExitBootServices: refuses this many calls, and every stale key.
    int exit_refusals = 0;
    std::vector<uint64_t> exit_keys;
    bool exited = false;
    // At the first ExitBootServices the map changes (one more descriptor, a new key),
    // as when an event allocates between the map read and the exit.
    bool key_goes_stale = false;

    static BootFirmware* current;

    // --- state behind the services
    struct Protocol {
        efi_guid guid;
        uint64_t instance;
    };
    struct Handle {
        uint64_t address;
        std::vector<Protocol> protocols;
    };
    std::vector<Handle> handles;
    std::vector<FakeGop> gops;
    std::vector<FakeUga> ugas;
    std::vector<FakePci> pcis;
    std::vector<uint64_t> gop_instances, uga_instances, pci_instances;
    uint64_t base_handle_protocol = 0;

  private:
    Handle& new_handle();
};

}  // namespace boot::testing
