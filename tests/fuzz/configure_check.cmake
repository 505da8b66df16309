# cmake -DSOURCE=DIR -DBUILD=DIR -DARGS=LIST -P configure_check.cmake: configures SOURCE
# into a fresh BUILD with ARGS, and fails on an error or on any warning.
file(REMOVE_RECURSE ${BUILD})
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${BUILD} ${ARGS}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0 OR out MATCHES "Warning")
    message(FATAL_ERROR "configuring ${SOURCE} (exit ${rc}):\n${out}")
endif()
file(REMOVE_RECURSE ${BUILD})
