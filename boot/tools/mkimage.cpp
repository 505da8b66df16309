// The build step that assembles the boot image.
//
//   mkimage copy-offset PAYLOAD OUT.ld
//       derives loader_copy_offset from the payload, as a linker script for the loader.
//   mkimage image --loader ELF --setup-bin BIN --setup-elf ELF --out IMG
//       assembles the image file from the linked loader and the setup program.
#include <iostream>
#include <map>

#include "boot/layout.h"
#include "boot/tools/image.h"
#include "boot/tools/payload_facts.h"

namespace {

using namespace boot::tools;

// What the image may carry beyond its payload: the setup program, the loader with zlib as
// the distribution ships it and the EFI stub, and the headers. The budget keeps the loader
// lean enough that the setup program and the stub can grow; an image past it is not
// written.
constexpr uint64_t kOverheadBudget = 52 * 1024;

int copy_offset(const std::string& payload_path, const std::string& out_path) {
    auto gz = read_file(payload_path);
    auto facts = inspect_payload(gz, payload_path);
    uint64_t k = choose_copy_offset(facts);
    std::string text =
        "/* derived from " + payload_path + ": C " + std::to_string(facts.compressed_size) +
        ", U " + std::to_string(facts.inflated_size) + ", needs " +
        hex(minimum_copy_offset(facts)) + " */\nloader_copy_offset = " + hex(k) + ";\n";
    write_file(out_path, text.data(), text.size());
    return 0;
}

int image(std::map<std::string, std::string> opt) {
    for (const char* required : {"--loader", "--setup-bin", "--setup-elf", "--out"})
        if (!opt.count(required)) throw image_error(std::string("missing ") + required);

    auto loader_bytes = read_file(opt["--loader"]);
    loader_program loader = read_loader(elf_file(loader_bytes, "loader " + opt["--loader"]));

    auto setup_elf = read_file(opt["--setup-elf"]);
    setup_program setup = read_setup(read_file(opt["--setup-bin"]),
                                     elf_file(setup_elf, "setup program " + opt["--setup-elf"]));

    built_image img = assemble_image(setup, loader);

    const auto& s = img.summary;
    std::cout << opt["--out"] << ": " << s.file_size << " bytes, payload " << loader.payload_length
              << ", overhead " << s.overhead << " bytes (budget " << kOverheadBudget << "), "
              << s.setup_sects << " setup sectors"
              << ", init_size " << hex(s.init_size) << ", loader_copy_offset "
              << hex(loader.copy_offset) << " (needs " << hex(s.minimum_copy_offset) << ")\n";
    if (s.overhead > kOverheadBudget)
        throw image_error(
            "the image would carry " + std::to_string(s.overhead) + " bytes beyond its payload, " +
            std::to_string(s.overhead - kOverheadBudget) + " more than the budget (not written)");
    write_file(opt["--out"], img.file.data(), img.file.size());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        std::string cmd = argc > 1 ? argv[1] : "";
        if (cmd == "copy-offset" && argc == 4) return copy_offset(argv[2], argv[3]);
        if (cmd == "image" && argc % 2 == 0) {
            std::map<std::string, std::string> opt;
            for (int i = 2; i + 1 < argc; i += 2) opt[argv[i]] = argv[i + 1];
            return image(opt);
        }
        std::cerr << "usage: mkimage copy-offset PAYLOAD OUT.ld\n"
                     "       mkimage image --loader ELF --setup-bin BIN --setup-elf ELF "
                     "--out IMG\n";
        return 2;
    } catch (const image_error& e) {
        std::cerr << "mkimage: " << e.what() << "\n";
        return 1;
    }
}
