# The image pipeline, whole: for each stand-in kernel its gzip payload, loader_copy_offset
# derived from it, the loader linked with the payload inside, the image file and its
# independent check. Gives build/orvex.img and, at full size, build/orvex-full.img.

# The loader's linker script, with the offsets of boot/layout.h.
set(LOADER_SCRIPT ${CMAKE_CURRENT_BINARY_DIR}/loader.ld)
add_custom_command(OUTPUT ${LOADER_SCRIPT}
    COMMAND ${CMAKE_C_COMPILER} -E -P -x c -I${PROJECT_SOURCE_DIR}
            ${PROJECT_SOURCE_DIR}/boot/loader/loader.ld -o ${LOADER_SCRIPT}
    DEPENDS ${PROJECT_SOURCE_DIR}/boot/loader/loader.ld ${PROJECT_SOURCE_DIR}/boot/layout.h
    COMMENT "Preprocessing the loader's linker script")
add_custom_target(loader_script DEPENDS ${LOADER_SCRIPT})

set(LOADER_LINK_OPTIONS
    ${ORVEX_LOADER64_FLAGS} ${ORVEX_LOADER64_LTO}  # the LTO code is compiled at the link
    -nostdlib -static -no-pie         # a flat binary with nothing from the host's libraries
    -Wl,--emit-relocs                 # keeps the relocation records for the build tool's check
    -Wl,--gc-sections                 # drops what nothing calls (the size budget)
    -Wl,--build-id=none               # no note section in the flat binary
    -Wl,--no-warn-rwx-segments        # one segment on purpose: the loader writes its own data
    -Wl,-z,noexecstack                # says so for the payload object, which has no note
    -Wl,-T,${LOADER_SCRIPT})

# orvex_boot_image(IMAGE_TARGET PAYLOAD_TARGET NAME KERNEL_TARGET): build/NAME.payload.gz
# from the kernel's ELF file (PAYLOAD_TARGET), and build/NAME.img (IMAGE_TARGET).
function(orvex_boot_image image_target payload_target name kernel)
    set(dir ${CMAKE_CURRENT_BINARY_DIR}/${name}.dir)
    file(MAKE_DIRECTORY ${dir})

    set(payload ${ORVEX_OUT}/${name}.payload.gz)
    add_custom_command(OUTPUT ${payload}
        COMMAND mkpayload $<TARGET_FILE:${kernel}> ${payload}
        DEPENDS mkpayload ${kernel}
        COMMENT "Packing the kernel payload ${payload}"
        VERBATIM)
    add_custom_target(${payload_target} ALL DEPENDS ${payload})

    set(copy_ld ${dir}/copy_offset.ld)
    add_custom_command(OUTPUT ${copy_ld}
        COMMAND mkimage copy-offset ${payload} ${copy_ld}
        DEPENDS mkimage ${payload}
        COMMENT "Deriving loader_copy_offset for ${name}"
        VERBATIM)

    # The loader: an ELF file whose bytes from 0 are the protected-mode part of the image.
    set(loader ${name}-loader.elf)
    file(CONFIGURE OUTPUT ${dir}/payload.S CONTENT
"\t.section .payload, \"a\", @progbits
\t.incbin \"${payload}\"
\t.section .note.GNU-stack, \"\", @progbits
")
    set_source_files_properties(${dir}/payload.S PROPERTIES OBJECT_DEPENDS ${payload})
    add_executable(${loader} ${dir}/payload.S ${copy_ld})
    target_link_libraries(${loader} PRIVATE loader_head loader_core_loader64 boot_common_loader64
        loader_zlib_checksums orvex_zlib
        efi_entries_loader64 efi_boot_loader64 efi_stub_loader64)  # the EFI stub
    target_link_options(${loader} PRIVATE ${LOADER_LINK_OPTIONS} ${copy_ld})
    set_target_properties(${loader} PROPERTIES LINK_DEPENDS "${LOADER_SCRIPT};${copy_ld}")
    add_dependencies(${loader} loader_script ${payload_target})

    set(img ${ORVEX_OUT}/${name}.img)
    add_custom_command(OUTPUT ${img}
        COMMAND mkimage image --loader $<TARGET_FILE:${loader}>
                --setup-bin ${ORVEX_OUT}/setup.bin --setup-elf ${ORVEX_OUT}/setup.elf
                --out ${img}
        COMMAND ${ORVEX_PYTHON} ${PROJECT_SOURCE_DIR}/scripts/check-image.py ${img}
        DEPENDS mkimage ${loader} setup_bin ${ORVEX_OUT}/setup.bin ${ORVEX_OUT}/setup.elf
                ${PROJECT_SOURCE_DIR}/scripts/check-image.py
        COMMENT "Assembling ${img}"
        VERBATIM)
    add_custom_target(${image_target} ALL DEPENDS ${img})
    set_property(GLOBAL APPEND PROPERTY ORVEX_IMAGES ${image_target} ${img})
endfunction()

orvex_boot_image(orvex_image kernel_payload orvex kernel_elf)
if(ORVEX_FULL_SIZE)
    orvex_boot_image(orvex_full_image kernel_full_payload orvex-full kernel_full_elf)
endif()
