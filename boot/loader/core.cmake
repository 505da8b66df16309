# The loader's C++ core: decompression, placement, console and heap. The same sources
# build for the loader and, against fake text memory, registers and ports, for the host.
set(LOADER_CORE_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/console.cpp
    ${CMAKE_CURRENT_LIST_DIR}/decompress.cpp
    ${CMAKE_CURRENT_LIST_DIR}/gunzip.cpp
    ${CMAKE_CURRENT_LIST_DIR}/heap.cpp
    ${CMAKE_CURRENT_LIST_DIR}/place.cpp)

# zlib is the distribution's static library, linked into the loader as it is shipped:
# inflate.o, inffast.o and inftrees.o come from it. The core defines zcalloc and zcfree, so
# zutil.o (malloc, free and a table of absolute pointers) stays out, and the loader's
# adler32 and crc32 keep their tables out.
set(LOADER_ZLIB /usr/lib/x86_64-linux-gnu/libz.a)
if(NOT EXISTS ${LOADER_ZLIB})
    message(FATAL_ERROR "zlib1g-dev is missing: ${LOADER_ZLIB}")
endif()
if(NOT TARGET orvex_zlib)
    add_library(orvex_zlib STATIC IMPORTED GLOBAL)
    set_target_properties(orvex_zlib PROPERTIES IMPORTED_LOCATION ${LOADER_ZLIB})
endif()

orvex_flavour_library(loader_core_loader64 loader64 ${LOADER_CORE_SOURCES})
orvex_flavour_library(loader_core_host host ${LOADER_CORE_SOURCES})
target_link_libraries(loader_core_loader64 INTERFACE orvex_zlib)
target_compile_options(loader_core_loader64 PRIVATE ${ORVEX_LOADER64_LTO})
target_link_libraries(loader_core_host INTERFACE orvex_zlib)

# What the loader's link needs besides the core's objects and the helper module; a cache
# entry, since the image is linked from another directory.
set(LOADER_CORE_LINK_LIBRARIES ${LOADER_ZLIB} CACHE INTERNAL "")
