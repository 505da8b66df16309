# The EFI stub's main sequence: the load options' conversion and the memory-map conversion.
set(EFI_STUB_FUZZ_SOURCES boot/efi/config.cpp boot/efi/console.cpp boot/efi/memory.cpp
    boot/efi/files.cpp boot/efi/file_names.cpp boot/string.cpp)
orvex_fuzzer(efi_cmdline_utf8 tests/fuzz/efi/cmdline_utf8_fuzz.cpp boot/efi/bootparams.cpp
    ${EFI_STUB_FUZZ_SOURCES})
orvex_fuzzer(efi_memory_map tests/fuzz/efi/memory_map_fuzz.cpp boot/efi/exit_boot.cpp
    ${EFI_STUB_FUZZ_SOURCES})
