// Gives a relocatable object that was compiled without -ffunction-sections one section per
// function, so that the linker's --gc-sections can drop the functions nothing calls.
//
// The loader links Debian's static zlib, whose inflate.o holds every public inflate routine
// in one .text section: a dozen of them (inflateCopy, inflateSync, the dictionary routines,
// ...) would otherwise ride along in the image. The output is assembly that repeats the
// object byte for byte: the code of each function is unchanged, only its section and the
// relocation records that tie the pieces together are new. What cannot be split with
// certainty is refused, never guessed.
#pragma once

#include <string>
#include <vector>

#include "boot/tools/elf_file.h"

namespace boot::tools {

struct function_sections {
    std::string assembly;              // the object again, for the assembler
    std::vector<std::string> patched;  // branches that had no relocation record, for the log
};

// Splits the .text section of obj (an x86-64 ELF relocatable object). Unwind tables and
// other sections the loader discards are left out. Refuses, with an image_error:
// - an object that is not relocatable, or holds executable sections besides .text, or
//   section groups;
// - bytes of .text before its first function, or functions that overlap;
// - a branch from one function into another that is not its start, or a short branch
//   from one function to another (neither can be given a relocation record);
// - a PC-relative reference from data into .text that is not an entry of a jump table
//   landing in the function that uses the table;
// - a relocation type or a symbol name it does not know how to write.
function_sections split_functions(const elf_file& obj);

}  // namespace boot::tools
