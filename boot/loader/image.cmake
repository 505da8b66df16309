# The loader's head and the link of the flat loader binary. The link needs the payload
# and loader_copy_offset, which the kernel's payload step and the build tool produce, so
# boot/tools calls orvex_loader_link once per image.

orvex_flavour_library(loader_head loader64 head.S)
orvex_flavour_library(loader_zlib_checksums loader64 zlib_checksums.cpp)
target_compile_options(loader_zlib_checksums PRIVATE ${ORVEX_LOADER64_LTO})

set(ORVEX_LOADER_SCRIPT ${CMAKE_CURRENT_BINARY_DIR}/loader.ld CACHE INTERNAL "")
add_custom_command(OUTPUT ${ORVEX_LOADER_SCRIPT}
    COMMAND ${CMAKE_C_COMPILER} -E -P -x c -I${PROJECT_SOURCE_DIR}
            ${CMAKE_CURRENT_SOURCE_DIR}/loader.ld -o ${ORVEX_LOADER_SCRIPT}
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/loader.ld ${PROJECT_SOURCE_DIR}/boot/layout.h
    COMMENT "Preprocessing the loader's linker script")
add_custom_target(loader_script DEPENDS ${ORVEX_LOADER_SCRIPT})

set(ORVEX_LOADER_LINK_OPTIONS
    ${ORVEX_LOADER64_FLAGS} ${ORVEX_LOADER64_LTO}  # the LTO code is compiled at the link
    -nostdlib -static -no-pie         # a flat binary with nothing from the host's libraries
    -Wl,--emit-relocs                 # keeps the relocation records for the build tool's check
    -Wl,--gc-sections                 # drops what nothing calls (the size budget)
    -Wl,--build-id=none               # no note section in the flat binary
    -Wl,--no-warn-rwx-segments        # one segment on purpose: the loader writes its own data
    -Wl,-z,noexecstack                # says so for the payload object, which has no note
    CACHE INTERNAL "")

# orvex_loader_link(NAME PAYLOAD_FILE PAYLOAD_TARGET COPY_OFFSET_SCRIPT COPY_OFFSET_TARGET)
# links build/.../NAME, an ELF file whose bytes from 0 are the loader part of the image.
function(orvex_loader_link name payload_file payload_target copy_ld copy_target)
    set(dir ${CMAKE_CURRENT_BINARY_DIR}/${name}.dir)
    file(CONFIGURE OUTPUT ${dir}/payload.S CONTENT
"\t.section .payload, \"a\", @progbits
\t.incbin \"${payload_file}\"
\t.section .note.GNU-stack, \"\", @progbits
")
    set_source_files_properties(${dir}/payload.S PROPERTIES OBJECT_DEPENDS ${payload_file})
    add_executable(${name} ${dir}/payload.S)
    target_link_libraries(${name} PRIVATE loader_head loader_core_loader64 boot_common_loader64
        loader_zlib_checksums orvex_zlib
        efi_entries_loader64 efi_boot_loader64 efi_stub_loader64)  # the EFI stub
    target_link_options(${name} PRIVATE ${ORVEX_LOADER_LINK_OPTIONS}
        -Wl,-T,${ORVEX_LOADER_SCRIPT} ${copy_ld})
    set_target_properties(${name} PROPERTIES
        LINK_DEPENDS "${ORVEX_LOADER_SCRIPT};${copy_ld}"
        RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    add_dependencies(${name} loader_script ${payload_target} ${copy_target})
endfunction()
