# Host tests of the setup's video set-up against a model of the video BIOS and the VGA
# registers.
orvex_host_test(setup_video_test
    ${CMAKE_CURRENT_LIST_DIR}/video_fake.cpp
    ${CMAKE_CURRENT_LIST_DIR}/video_shims.cpp
    ${CMAKE_CURRENT_LIST_DIR}/video_card_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/video_select_test.cpp
    LIBS setup_video_host fake_platform)
target_compile_definitions(setup_video_test PRIVATE ORVEX_HOST_SETUP16=1)
