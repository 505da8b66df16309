# Host tests of the setup's video set-up against a model of the video BIOS and the VGA
# registers, above the real console and BIOS door.
orvex_host_test(setup_video_test
    ${CMAKE_CURRENT_LIST_DIR}/video_fake.cpp
    ${CMAKE_CURRENT_LIST_DIR}/video_card_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/video_select_test.cpp
    LIBS setup_core_host setup_a20_host boot_common_host_setup setup_fakes)
