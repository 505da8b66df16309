# Every fuzzer, once: tests/fuzz/CMakeLists.txt gives each a bounded CTest run, the fuzz
# project (tests/fuzz/project) builds it.
#   orvex_fuzzer(NAME SOURCES FILES... LIBS PROGRAMS... [RUN FLAGS...] [SEEDS FOLDERS...])
# FILES are the fuzzer's own, relative to the repository root; PROGRAMS are the main build's
# host libraries (tests/fuzz/CMakeLists.txt exports them with their sources); FLAGS are
# libFuzzer's for the run; FOLDERS hold checked-in inputs, relative to the root.

# The shared boot helpers, as the loader builds them.
orvex_fuzzer(boot_cmdline_value SOURCES tests/fuzz/boot/cmdline_value_fuzz.cpp
    LIBS boot_common_host boot_test_block)
orvex_fuzzer(boot_cmdline_flag SOURCES tests/fuzz/boot/cmdline_flag_fuzz.cpp
    LIBS boot_common_host boot_test_block)
orvex_fuzzer(boot_strtoull SOURCES tests/fuzz/boot/strtoull_fuzz.cpp
    LIBS boot_common_host boot_test_block)
orvex_fuzzer(boot_early_console SOURCES tests/fuzz/boot/early_console_fuzz.cpp
    LIBS boot_common_host boot_test_block)

# The setup program's formatted output, in the setup's own variant of the helpers.
orvex_fuzzer(setup_vsprintf SOURCES tests/fuzz/setup/vsprintf_fuzz.cpp
    LIBS setup_core_host setup_a20_host boot_common_host_setup setup_fakes)

# The loader core: gzip step and placement on arbitrary payloads.
orvex_fuzzer(loader_gunzip_place
    SOURCES tests/host/loader/gunzip_place_fuzzer.cpp tests/host/loader/fake_loader_hw.cpp
    LIBS loader_core_host boot_common_host fake_platform
    RUN -max_len=65536 SEEDS tests/host/loader/gunzip_place_corpus)

# The EFI stub's command-line file options, the load options' conversion and the
# memory-map conversion of its main sequence.
orvex_fuzzer(efi_file_names SOURCES tests/fuzz/efi/file_names_fuzz.cpp
    LIBS efi_stub_host boot_common_host)
orvex_fuzzer(efi_cmdline_utf8 SOURCES tests/fuzz/efi/cmdline_utf8_fuzz.cpp
    LIBS efi_boot_host efi_stub_host boot_common_host
    RUN -max_len=8192)
orvex_fuzzer(efi_memory_map SOURCES tests/fuzz/efi/memory_map_fuzz.cpp
    LIBS efi_boot_host efi_stub_host boot_common_host
    RUN -max_len=4096 SEEDS tests/fuzz/efi/memory_map_corpus)

# The stand-in kernel's report over untrusted blocks.
orvex_fuzzer(kernel_report SOURCES tests/fuzz/kernel/report_fuzz.cpp
    LIBS kernel_report_host boot_common_host
    RUN -max_len=16384 SEEDS tests/fuzz/kernel/report_corpus)

# The image build tool's readers of its inputs.
orvex_fuzzer(tools_loader_elf SOURCES tests/fuzz/tools/loader_elf_fuzz.cpp LIBS boot_tools
    SEEDS tests/fuzz/tools/loader_elf_corpus)
