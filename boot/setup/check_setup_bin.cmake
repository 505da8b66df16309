# Reads the finished setup.bin as the image step will: the reserved header area is zero,
# the binary fits before the last 32 bytes of 27 setup sectors, and it ends with the setup
# signature. Run as: cmake -DBIN=setup.bin -P check_setup_bin.cmake
file(SIZE ${BIN} size)
if(size GREATER 14304)  # 0x37e0
    message(FATAL_ERROR "setup.bin is ${size} bytes, more than 0x37e0")
endif()
file(READ ${BIN} head LIMIT 616 HEX)  # 0x268 bytes
string(REGEX REPLACE "0" "" nonzero "${head}")
if(NOT nonzero STREQUAL "")
    message(FATAL_ERROR "setup.bin has code or data below the entry at 0x268")
endif()
math(EXPR tail_at "${size} - 4")
file(READ ${BIN} tail OFFSET ${tail_at} HEX)
if(NOT tail STREQUAL "55aa5a5a")
    message(FATAL_ERROR "setup.bin ends with ${tail}, not the setup signature 55aa5a5a")
endif()
message(STATUS "setup.bin: ${size} bytes, signature at ${tail_at}")
