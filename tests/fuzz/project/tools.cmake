# The image build tool's readers of its inputs.
orvex_fuzzer(tools_loader_elf tests/fuzz/tools/loader_elf_fuzz.cpp boot/tools/elf_file.cpp
    boot/tools/image.cpp boot/tools/payload_facts.cpp)
target_link_libraries(tools_loader_elf PRIVATE z)
