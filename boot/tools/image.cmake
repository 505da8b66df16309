# The image assembler (a host program) and the assembly of build/orvex.img and, at full
# size, build/orvex-full.img: payload -> loader_copy_offset -> loader link -> image ->
# independent check.

find_package(ZLIB REQUIRED)

add_library(mkimage_lib STATIC elf_file.cpp payload_facts.cpp image.cpp)
target_include_directories(mkimage_lib PUBLIC ${PROJECT_SOURCE_DIR})
target_compile_options(mkimage_lib PRIVATE ${ORVEX_HOST_FLAGS})
target_compile_definitions(mkimage_lib PUBLIC ${ORVEX_HOST_DEFINES})
target_link_options(mkimage_lib INTERFACE ${ORVEX_SANITIZE})
target_link_libraries(mkimage_lib PUBLIC ZLIB::ZLIB)

add_executable(mkimage mkimage.cpp)
target_compile_options(mkimage PRIVATE ${ORVEX_HOST_FLAGS})
target_link_libraries(mkimage PRIVATE mkimage_lib)

set(ORVEX_PYTHON /usr/bin/python3 CACHE INTERNAL "")  # the one that Debian's python3-pefile serves

# orvex_boot_image(NAME PAYLOAD_TARGET PAYLOAD_FILE): build/NAME.img.
function(orvex_boot_image name payload_target payload_file)
    set(dir ${CMAKE_CURRENT_BINARY_DIR}/${name}.dir)
    set(copy_ld ${dir}/copy_offset.ld)
    add_custom_command(OUTPUT ${copy_ld}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
        COMMAND mkimage copy-offset ${payload_file} ${copy_ld}
        DEPENDS mkimage ${payload_target} ${payload_file}
        COMMENT "Deriving loader_copy_offset for ${name}")
    add_custom_target(${name}_copy_offset DEPENDS ${copy_ld})

    orvex_loader_link(${name}-loader.elf ${payload_file} ${payload_target}
                      ${copy_ld} ${name}_copy_offset)

    set(img ${ORVEX_OUT}/${name}.img)
    add_custom_command(OUTPUT ${img}
        COMMAND mkimage image --loader $<TARGET_FILE:${name}-loader.elf>
                --setup-bin ${ORVEX_OUT}/setup.bin --setup-elf ${ORVEX_OUT}/setup.elf
                --out ${img}
        COMMAND ${ORVEX_PYTHON} ${PROJECT_SOURCE_DIR}/scripts/check-image.py ${img}
        DEPENDS mkimage ${name}-loader.elf setup_bin ${ORVEX_OUT}/setup.bin
                ${ORVEX_OUT}/setup.elf ${PROJECT_SOURCE_DIR}/scripts/check-image.py
        COMMENT "Assembling ${img}")
    add_custom_target(${name}_image ALL DEPENDS ${img})
endfunction()

# Each image needs the setup program and its payload; without them it is not assembled.
if(NOT TARGET setup_bin OR NOT TARGET kernel_payload)
    message(STATUS "no setup program or kernel payload: build/orvex.img is not assembled")
    return()
endif()
orvex_boot_image(orvex kernel_payload ${ORVEX_OUT}/orvex.payload.gz)
if(ORVEX_FULL_SIZE AND TARGET kernel_full_payload)
    orvex_boot_image(orvex-full kernel_full_payload ${ORVEX_OUT}/orvex-full.payload.gz)
endif()
