# Every tool that the build runs besides the compilers (which project() checks): each one
# must run now, or configuring stops and names it, rather than a build step failing later.

# orvex_require_tool(VARIABLE WHAT): the program in VARIABLE answers --version.
function(orvex_require_tool var what)
    if(NOT ${var})
        message(FATAL_ERROR "${what} is missing: ${var} names no program")
    endif()
    execute_process(COMMAND ${${var}} --version RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "${what} does not run: ${var} is ${${var}} (${rc})")
    endif()
endfunction()

# The binutils of the flat binaries, the link checks and the fixtures.
orvex_require_tool(CMAKE_OBJCOPY objcopy)
orvex_require_tool(CMAKE_LINKER ld)
orvex_require_tool(CMAKE_AR ar)
orvex_require_tool(CMAKE_RANLIB ranlib)
find_program(ORVEX_READELF readelf)
orvex_require_tool(ORVEX_READELF readelf)

# The distribution's interpreter, the one that python3-pefile serves: the image check that
# every image build runs, and the tests.
set(ORVEX_PYTHON /usr/bin/python3)
orvex_require_tool(ORVEX_PYTHON python3)
execute_process(COMMAND ${ORVEX_PYTHON} -c "import pefile" RESULT_VARIABLE rc
    OUTPUT_QUIET ERROR_QUIET)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "python3-pefile is missing: ${ORVEX_PYTHON} cannot import pefile")
endif()

# The tree's one layout, which a test checks: the distribution's clang-format.
find_program(ORVEX_CLANG_FORMAT clang-format)
orvex_require_tool(ORVEX_CLANG_FORMAT clang-format)

# clang and libFuzzer for the fuzzers (tests/fuzz), linked once per build folder and clang.
find_program(ORVEX_CLANG clang)
find_program(ORVEX_CLANGXX clang++)
orvex_require_tool(ORVEX_CLANG clang)
orvex_require_tool(ORVEX_CLANGXX clang++)
if(NOT ORVEX_LIBFUZZER_CHECKED STREQUAL ORVEX_CLANGXX)
    set(dir ${CMAKE_BINARY_DIR}/CMakeFiles/libfuzzer-check)
    file(WRITE ${dir}/fuzz.cpp [=[
#include <cstddef>
#include <cstdint>
extern "C" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }
]=])
    execute_process(COMMAND ${ORVEX_CLANGXX} -fsanitize=fuzzer ${dir}/fuzz.cpp -o ${dir}/fuzz
        RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "libFuzzer is missing (scripts/install-deps.sh installs it): "
                            "${ORVEX_CLANGXX} -fsanitize=fuzzer does not link:\n${out}")
    endif()
    set(ORVEX_LIBFUZZER_CHECKED ${ORVEX_CLANGXX} CACHE INTERNAL "clang++ that links libFuzzer")
endif()
