# The loader core: gzip step and placement on arbitrary payloads.
orvex_fuzzer(loader_gunzip_place
    tests/host/loader/gunzip_place_fuzzer.cpp
    boot/loader/console.cpp
    boot/loader/decompress.cpp
    boot/loader/gunzip.cpp
    boot/loader/heap.cpp
    boot/loader/overlap.cpp
    boot/loader/place.cpp
    boot/loader/placement.cpp
    boot/boot_params.cpp
    boot/cmdline.cpp
    boot/early_serial.cpp
    boot/string.cpp
    tests/fakes/fake_platform.cpp
    tests/host/loader/fake_loader_hw.cpp)
target_link_libraries(loader_gunzip_place PRIVATE /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/libz.a)
