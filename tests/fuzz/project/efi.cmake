# The EFI stub's command-line file options.
orvex_fuzzer(efi_file_names tests/fuzz/efi/file_names_fuzz.cpp boot/efi/file_names.cpp
    boot/string.cpp)
