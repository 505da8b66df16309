# The setup program's formatted output, in the setup's own variant of the helpers.
set(SETUP_FUZZ_SOURCES boot/setup/console.cpp boot/setup/bios.cpp boot/setup/params.cpp
    boot/string.cpp boot/cmdline.cpp boot/early_serial.cpp
    tests/fakes/fake_platform.cpp tests/host/setup/fake_machine.cpp)
orvex_fuzzer(setup_vsprintf tests/fuzz/setup/vsprintf_fuzz.cpp ${SETUP_FUZZ_SOURCES})
target_compile_definitions(setup_vsprintf PRIVATE ORVEX_HOST_SETUP16=1)
