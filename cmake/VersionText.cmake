# The kernel version text: release, builder@host, build tag and build date. Its date and
# user come from the commit and the build's settings, never from the moment, the machine
# or the folders of the build, so that one commit builds one image.
#
# Run as a script it prints the date for a source tree, as the build would take it:
#   cmake -DSOURCE_DIR=DIR -P cmake/VersionText.cmake

# The date of a source tree outside a checkout (an exported archive, say):
# 2026-01-01 00:00:00 UTC.
set(ORVEX_FIXED_EPOCH 1767225600)

# orvex_build_epoch(OUT WATCH SOURCE_DIR): the build date in seconds since 1970, and the
# files whose change moves it (the checkout's HEAD and the ref it names). SOURCE_DATE_EPOCH
# when the environment has it, else the time of the last commit of SOURCE_DIR's own
# checkout, else the fixed date.
function(orvex_build_epoch out watch source_dir)
    set(files)
    if(DEFINED ENV{SOURCE_DATE_EPOCH})
        set(epoch "$ENV{SOURCE_DATE_EPOCH}")
        if(NOT epoch MATCHES "^[0-9]+$")
            message(FATAL_ERROR "SOURCE_DATE_EPOCH is not a number of seconds: '${epoch}'")
        endif()
    else()
        set(epoch ${ORVEX_FIXED_EPOCH})
        find_program(ORVEX_GIT git)
        if(ORVEX_GIT)
            # Only the source tree's own checkout: an archive unpacked inside another
            # repository keeps the fixed date.
            execute_process(COMMAND ${ORVEX_GIT} -C ${source_dir} rev-parse --show-toplevel
                OUTPUT_VARIABLE top RESULT_VARIABLE rc
                OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
            if(rc EQUAL 0)
                file(REAL_PATH "${top}" top)
                file(REAL_PATH "${source_dir}" src)
            endif()
            if(rc EQUAL 0 AND top STREQUAL src)
                execute_process(COMMAND ${ORVEX_GIT} -C ${source_dir} log -1 --format=%ct
                    OUTPUT_VARIABLE commit RESULT_VARIABLE rc
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
                if(rc EQUAL 0 AND commit MATCHES "^[0-9]+$")
                    set(epoch ${commit})
                endif()
                execute_process(
                    COMMAND ${ORVEX_GIT} -C ${source_dir} rev-parse --path-format=absolute
                            --git-path HEAD --git-path packed-refs --symbolic-full-name HEAD
                    OUTPUT_VARIABLE lines RESULT_VARIABLE rc
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
                if(rc EQUAL 0)
                    string(REPLACE "\n" ";" lines "${lines}")
                    list(GET lines 0 head)
                    list(GET lines 1 packed)
                    list(APPEND files ${head} ${packed})
                    list(LENGTH lines n)
                    if(n GREATER 2)  # on a branch: its loose ref
                        list(GET lines 2 ref)
                        execute_process(
                            COMMAND ${ORVEX_GIT} -C ${source_dir} rev-parse
                                    --path-format=absolute --git-path ${ref}
                            OUTPUT_VARIABLE ref_file OUTPUT_STRIP_TRAILING_WHITESPACE
                            ERROR_QUIET)
                        list(APPEND files ${ref_file})
                    endif()
                endif()
            endif()
        endif()
    endif()
    # A file that does not exist would make every build configure again.
    set(existing)
    foreach(f ${files})
        if(EXISTS "${f}")
            list(APPEND existing "${f}")
        endif()
    endforeach()
    set(${out} ${epoch} PARENT_SCOPE)
    set(${watch} ${existing} PARENT_SCOPE)
endfunction()

# orvex_version_date(OUT EPOCH): the date in the text's form, "Thu Jan 1 00:00:00 UTC 1970".
function(orvex_version_date out epoch)
    # string(TIMESTAMP) formats SOURCE_DATE_EPOCH in place of the present moment.
    if(DEFINED ENV{SOURCE_DATE_EPOCH})
        set(saved "$ENV{SOURCE_DATE_EPOCH}")
    endif()
    set(ENV{SOURCE_DATE_EPOCH} ${epoch})
    string(TIMESTAMP date "%a %b %d %H:%M:%S UTC %Y" UTC)
    if(DEFINED saved)
        set(ENV{SOURCE_DATE_EPOCH} "${saved}")
    else()
        unset(ENV{SOURCE_DATE_EPOCH})
    endif()
    string(REGEX REPLACE " 0([0-9]) " " \\1 " date "${date}")  # no zero-padded day
    set(${out} "${date}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    orvex_build_epoch(epoch watch "${SOURCE_DIR}")
    orvex_version_date(date ${epoch})
    execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${date}")
endif()
