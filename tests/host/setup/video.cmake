# Host tests of the setup's video set-up against a model of the video BIOS and the VGA
# registers.
orvex_host_test(setup_video_test
    ${CMAKE_CURRENT_LIST_DIR}/video_fake.cpp
    ${CMAKE_CURRENT_LIST_DIR}/video_bios_seam.cpp
    # The real console and BIOS-door logic above the fake BIOS.
    ${PROJECT_SOURCE_DIR}/boot/setup/console.cpp
    ${PROJECT_SOURCE_DIR}/boot/setup/bios.cpp
    ${PROJECT_SOURCE_DIR}/boot/setup/params.cpp
    ${CMAKE_CURRENT_LIST_DIR}/video_card_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/video_select_test.cpp
    LIBS setup_video_host boot_common_host_setup fake_platform)
target_compile_definitions(setup_video_test PRIVATE ORVEX_HOST_SETUP16=1)
