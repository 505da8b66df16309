# The stub's main sequence: the block builder, graphics, the exit from boot services and
# efi_main, for the loader and for the host tests; the entries only for the loader.
set(EFI_BOOT_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/bootparams.cpp
    ${CMAKE_CURRENT_LIST_DIR}/handles.cpp
    ${CMAKE_CURRENT_LIST_DIR}/graphics.cpp
    ${CMAKE_CURRENT_LIST_DIR}/exit_boot.cpp
    ${CMAKE_CURRENT_LIST_DIR}/efi_main.cpp)

orvex_flavour_library(efi_boot_loader64 loader64 SIZE_POLICY ORVEX_EFI_SIZE_POLICY
    ${EFI_BOOT_SOURCES})
orvex_flavour_library(efi_boot_host host ${EFI_BOOT_SOURCES})
# The entries at the head's fixed offsets; they reach entry32, so only the loader's link
# can take them.
orvex_flavour_library(efi_entries_loader64 loader64 SIZE_POLICY ORVEX_EFI_SIZE_POLICY
    ${CMAKE_CURRENT_LIST_DIR}/entries.S)

# The main sequence with the rest of the stub and the string routines alone: a reference
# that the freestanding loader cannot satisfy fails here.
add_executable(efi_boot_link_check $<TARGET_OBJECTS:efi_boot_loader64>
               $<TARGET_OBJECTS:efi_stub_loader64> $<TARGET_OBJECTS:efi_stub_link_strings>)
set_target_properties(efi_boot_link_check PROPERTIES LINKER_LANGUAGE CXX SUFFIX .elf)
target_link_options(efi_boot_link_check PRIVATE
    -fno-lto                   # the fat objects' own code: LTO would drop it all (no entry)
    -nostdlib                  # no C library, no start files, no libgcc to hide a call
    -static -no-pie            # a plain static link, like the loader
    -Wl,-Ttext-segment=0       # linked at 0 like the loader
    -Wl,-e,0                   # no entry: the entries live in the loader's head
    -Wl,--no-undefined
    -Wl,--build-id=none
    -Wl,--no-warn-rwx-segments)

# The size policies link-time optimise; fat objects keep real code in them for the two link
# checks, which link without it.
foreach(lib efi_boot_loader64 efi_stub_loader64 efi_stub_link_strings)
    target_compile_options(${lib} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-ffat-lto-objects>)
endforeach()
