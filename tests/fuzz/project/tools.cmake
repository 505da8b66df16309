# The image build tool's readers of its inputs.
orvex_fuzzer(tools_loader_elf tests/fuzz/tools/loader_elf_fuzz.cpp boot/tools/support.cpp
    boot/tools/elf_file.cpp boot/tools/image.cpp boot/tools/payload_facts.cpp
    boot/loader/placement.cpp)
target_link_libraries(tools_loader_elf PRIVATE z)
