include(GoogleTest)
find_package(GTest REQUIRED)

# velto_add_test(<name> SOURCES <files...> LIBS <targets...> [RESOURCE_LOCK <resource>])
# One test executable per module; each case becomes its own CTest test.
# Discovery happens when the tests run, so building never executes test code.
# RESOURCE_LOCK keeps cases that share one resource (the X display) from running in parallel.
function(velto_add_test name)
    cmake_parse_arguments(ARG "" "RESOURCE_LOCK" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main)
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
                         PROPERTIES ENVIRONMENT "VELTO_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
                                    RESOURCE_LOCK "${ARG_RESOURCE_LOCK}")
endfunction()
