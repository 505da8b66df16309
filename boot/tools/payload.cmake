# The kernel payload step: the gzip payloads of the stand-in kernels, and the host tools
# around them (the filler of the full-size kernel, the segment sum that tests compare).
find_package(ZLIB REQUIRED)

# Plain host programs: warnings as errors, and -O2 because they chew through 20 MB files.
add_library(elf_segments STATIC ${CMAKE_CURRENT_LIST_DIR}/elf_segments.cpp)
target_include_directories(elf_segments PUBLIC ${PROJECT_SOURCE_DIR})
target_compile_options(elf_segments PRIVATE ${ORVEX_WARNINGS} -O2)
target_link_libraries(elf_segments PUBLIC ZLIB::ZLIB)

foreach(tool mkpayload elf_segments_crc)
    add_executable(${tool} ${CMAKE_CURRENT_LIST_DIR}/${tool}.cpp)
    target_compile_options(${tool} PRIVATE ${ORVEX_WARNINGS} -O2)
    target_link_libraries(${tool} PRIVATE elf_segments)
endforeach()
add_executable(mkfiller ${CMAKE_CURRENT_LIST_DIR}/mkfiller.cpp)
target_compile_options(mkfiller PRIVATE ${ORVEX_WARNINGS} -O2)

# orvex_payload(TARGET KERNEL_TARGET OUTPUT)
function(orvex_payload target kernel output)
    add_custom_command(OUTPUT ${output}
        COMMAND mkpayload $<TARGET_FILE:${kernel}> ${output}
        DEPENDS mkpayload ${kernel}
        VERBATIM)
    add_custom_target(${target} ALL DEPENDS ${output})
endfunction()

orvex_payload(kernel_payload kernel_elf ${ORVEX_OUT}/orvex.payload.gz)
if(ORVEX_FULL_SIZE)
    orvex_payload(kernel_full_payload kernel_full_elf ${ORVEX_OUT}/orvex-full.payload.gz)
endif()
