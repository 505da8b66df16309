# The stand-in kernel's report over untrusted blocks.
orvex_fuzzer(kernel_report tests/fuzz/kernel/report_fuzz.cpp
    init/report.cpp init/format.cpp init/crc32.cpp boot/boot_params.cpp boot/string.cpp)
