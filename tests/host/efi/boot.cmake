# The stub's main sequence against the fake firmware with display, PCI and exit services.
orvex_host_test(efi_boot_test
    fake_firmware.cpp
    fake_boot.cpp
    bootparams_test.cpp
    exit_boot_test.cpp
    graphics_test.cpp
    efi_main_test.cpp
    LIBS efi_boot_host efi_stub_host boot_common_host boot_test_block fake_platform)
# The 32-bit layouts need the stub's code and data below 4 GiB.
target_link_options(efi_boot_test PRIVATE -no-pie)
