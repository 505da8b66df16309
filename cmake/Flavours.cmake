# One source list, several builds: each "flavour" is a set of compile flags and defines.
#   setup16  - the 16-bit real-mode setup program (g++ -m16)
#   loader64 - the position-independent 64-bit loader and EFI stub
#   kernel64 - the stand-in kernel
#   host     - the same logic for GoogleTest, under ASan and UBSan

set(ORVEX_WARNINGS -Wall -Wextra -Werror -Wno-missing-field-initializers)

# Shared by every freestanding flavour.
set(ORVEX_FREESTANDING_FLAGS
    -ffreestanding                   # no hosted library, no assumptions about main
    -fno-exceptions -fno-rtti        # no run-time support for either
    -fno-asynchronous-unwind-tables  # no .eh_frame in flat binaries
    -fno-stack-protector             # nothing sets up a canary for our own code
    -fno-builtin                     # the string routines are ours, not the compiler's
    -fno-tree-loop-distribute-patterns  # never turn our own loops into memcpy/memset calls
    -fno-threadsafe-statics          # one processor, no guard calls
    -fno-common
    -ffunction-sections -fdata-sections  # lets the linker drop what nothing calls
    -nostdinc++
    ${ORVEX_WARNINGS})

# Size policies: the optimisation that each program of the image chooses for its bytes,
# one list per program. Each figure is what the flag saves in the final list, from
# scripts/measure-size-policy.py with GCC 12.2 and binutils 2.40 (each flag dropped in turn
# and the image built again): setup.bin for the setup, the image less the setup and the
# payload for the loader and the stub. A flag that saves less than 100 bytes is not kept
# unless a check of the build needs it; the size level is measured against the other one.
set(ORVEX_SETUP_SIZE_POLICY
    -Os                        # -Oz would save 96 bytes
    -flto                      # whole-program inlining and dead-code removal: 1052 bytes,
                               # without which the image exceeds its budget
    # Without either of the next two the no-signature report no longer fits in the first
    # setup sector, which the link checks.
    -fomit-frame-pointer       # this build keeps EBP frames otherwise: 336 bytes
    -mpreferred-stack-boundary=2  # 4-byte stack alignment, no padding at calls: 214 bytes
    -malign-data=abi           # arrays at their ABI alignment, without 32-byte padding: 108 bytes
    -fno-thread-jumps)         # threading copies whole blocks onto each path: 172 bytes
# The loader: zlib is the distribution's, built as it is; this is our own code.
set(ORVEX_LOADER_SIZE_POLICY
    # Only 32 bytes less than -Os, but the benchmark needs it: at -Os the loader's inflate
    # and placement take 1.06 times zlib's bare inflate (make bench), past the 1.05 goal,
    # at -Oz 1.045.
    -Oz
    -flto)                     # 448 bytes
# The EFI stub, linked into the loader binary (its link compiles both with each function's
# own policy).
set(ORVEX_EFI_SIZE_POLICY
    -Oz                        # 128 bytes less than -Os
    -flto)                     # 1152 bytes, without which the image exceeds its budget
# A measurement build puts a list of its own in place of one policy, in a build folder of
# its own (scripts/measure-size-policy.py); an ordinary build leaves these empty.
foreach(program SETUP LOADER EFI)
    set(ORVEX_${program}_SIZE_POLICY_OVERRIDE "" CACHE STRING
        "a list in place of ORVEX_${program}_SIZE_POLICY, for measuring it")
    mark_as_advanced(ORVEX_${program}_SIZE_POLICY_OVERRIDE)
    if(NOT ORVEX_${program}_SIZE_POLICY_OVERRIDE STREQUAL "")
        set(ORVEX_${program}_SIZE_POLICY ${ORVEX_${program}_SIZE_POLICY_OVERRIDE})
    endif()
endforeach()

set(ORVEX_SETUP16_FLAGS
    -m16                       # 32-bit instructions with operand prefixes for real mode
    -march=i386                # runs on anything that reaches the CPU check
    -mregparm=3                # the register-argument convention that the assembly follows
    -mno-sse -mno-mmx -mno-80387  # no FPU or vector state in real mode
    -fno-pic -fno-pie          # linked at offset 0 of the setup segment
    ${ORVEX_FREESTANDING_FLAGS})
set(ORVEX_SETUP16_DEFINES ORVEX_SETUP16=1 ORVEX_FREESTANDING=1)

set(ORVEX_LOADER64_FLAGS
    -m64
    -fPIE                      # the loader runs wherever it was loaded and copied
    -fvisibility=hidden        # every symbol is local: RIP-relative, no GOT loads
    -mno-red-zone              # no red zone below rsp in code without a kernel stack rule
    -mno-sse -mno-mmx -mno-80387  # our own code never touches vector state
    -mcmodel=small
    ${ORVEX_FREESTANDING_FLAGS})
# What the loader's link needs to compile the link-time optimised objects of the loader and
# the EFI stub. Their own optimisation comes with each function from its size policy.
set(ORVEX_LOADER64_LTO -flto)
set(ORVEX_LOADER64_DEFINES ORVEX_LOADER64=1 ORVEX_FREESTANDING=1)

set(ORVEX_KERNEL64_FLAGS
    -m64
    -fno-pic -fno-pie
    -mcmodel=kernel            # linked in the top 2 GiB of the address space
    -mno-red-zone
    -mno-sse -mno-mmx -mno-80387
    -O2
    ${ORVEX_FREESTANDING_FLAGS})
set(ORVEX_KERNEL64_DEFINES ORVEX_KERNEL64=1 ORVEX_FREESTANDING=1)

set(ORVEX_SANITIZE -fsanitize=address,undefined -fno-sanitize-recover=undefined
    -fno-omit-frame-pointer)
set(ORVEX_HOST_FLAGS -O1 -g ${ORVEX_SANITIZE} ${ORVEX_WARNINGS})
set(ORVEX_HOST_DEFINES ORVEX_HOST=1)

# orvex_flavour_library(NAME FLAVOUR [SIZE_POLICY VARIABLE] SOURCES...): an object library
# of the sources compiled for one flavour, with the repository root on the include path.
# The setup and loader flavours add their program's size policy unless another program's
# policy is named (the EFI stub is built with the loader's flavour).
function(orvex_flavour_library name flavour)
    string(TOUPPER ${flavour} F)
    cmake_parse_arguments(ARG "" "SIZE_POLICY" "" ${ARGN})
    if(NOT ARG_SIZE_POLICY AND flavour STREQUAL "setup16")
        set(ARG_SIZE_POLICY ORVEX_SETUP_SIZE_POLICY)
    elseif(NOT ARG_SIZE_POLICY AND flavour STREQUAL "loader64")
        set(ARG_SIZE_POLICY ORVEX_LOADER_SIZE_POLICY)
    endif()
    set(flags ${ORVEX_${F}_FLAGS})
    if(ARG_SIZE_POLICY)
        list(APPEND flags ${${ARG_SIZE_POLICY}})
    endif()
    add_library(${name} OBJECT ${ARG_UNPARSED_ARGUMENTS})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_compile_options(${name} PRIVATE $<$<COMPILE_LANGUAGE:CXX,C>:${flags}>)
    target_compile_definitions(${name} PUBLIC ${ORVEX_${F}_DEFINES})
    if(flavour STREQUAL "host")
        target_link_options(${name} INTERFACE ${ORVEX_SANITIZE})
    elseif(flavour STREQUAL "setup16")
        target_compile_options(${name} PRIVATE $<$<COMPILE_LANGUAGE:ASM>:-m16>)
    endif()
endfunction()

# orvex_host_test(NAME SOURCES... LIBS ...): a GoogleTest binary under ASan and UBSan.
find_package(GTest REQUIRED)
function(orvex_host_test name)
    cmake_parse_arguments(T "" "" "LIBS" ${ARGN})
    add_executable(${name} ${T_UNPARSED_ARGUMENTS})
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
    target_compile_options(${name} PRIVATE ${ORVEX_HOST_FLAGS})
    target_compile_definitions(${name} PRIVATE ${ORVEX_HOST_DEFINES})
    target_link_options(${name} PRIVATE ${ORVEX_SANITIZE})
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES LABELS host
        ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0;UBSAN_OPTIONS=print_stacktrace=1")
endfunction()
