# The shared boot helpers, as the loader builds them.
set(BOOT_HELPERS boot/string.cpp boot/cmdline.cpp boot/early_serial.cpp
    tests/fakes/fake_platform.cpp tests/host/boot/test_block.cpp)
orvex_fuzzer(boot_cmdline_value tests/fuzz/boot/cmdline_value_fuzz.cpp ${BOOT_HELPERS})
orvex_fuzzer(boot_cmdline_flag tests/fuzz/boot/cmdline_flag_fuzz.cpp ${BOOT_HELPERS})
orvex_fuzzer(boot_strtoull tests/fuzz/boot/strtoull_fuzz.cpp ${BOOT_HELPERS})
orvex_fuzzer(boot_early_console tests/fuzz/boot/early_console_fuzz.cpp ${BOOT_HELPERS})
