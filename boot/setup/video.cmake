# The setup's video set-up: the three video cards, mode matching, the menu and the
# screen description. Included by the setup program's build.
set(SETUP_VIDEO_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/video_vga.cpp
    ${CMAKE_CURRENT_LIST_DIR}/video_vesa.cpp
    ${CMAKE_CURRENT_LIST_DIR}/video_bios.cpp
    ${CMAKE_CURRENT_LIST_DIR}/video_mode.cpp
    ${CMAKE_CURRENT_LIST_DIR}/video_menu.cpp)
