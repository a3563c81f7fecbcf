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

# velto_add_app_test(<name> SOURCES <files...> [LIBS <targets...>] [DISPLAY] [LOCALE <name>])
# A test executable for the desktop program: GoogleTest with a QApplication made before the
# tests run (tests/support/qt_test_main.cpp). Runs on the offscreen platform, or with DISPLAY
# on the sandbox's Xvfb display (those cases hold the display lock). LOCALE runs it with that
# LANG and nothing overriding it (LC_ALL, LC_MESSAGES, LANGUAGE); otherwise it inherits the
# caller's locale.
function(velto_add_app_test name)
    cmake_parse_arguments(ARG "DISPLAY" "LOCALE" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/tests/support/qt_test_main.cpp)
    set_target_properties(${name} PROPERTIES AUTOMOC ON)
    target_link_libraries(${name} PRIVATE velto_app Qt6::Widgets Qt6::Test ${ARG_LIBS}
                                          GTest::gmock GTest::gtest)
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    set(environment "VELTO_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
    set(lock "")
    if(NOT ARG_DISPLAY)
        list(APPEND environment "QT_QPA_PLATFORM=offscreen")
    else()
        set(lock "x_display")
    endif()
    set(unset "")
    if(ARG_LOCALE)
        list(APPEND environment "LANG=${ARG_LOCALE}")
        set(unset "LC_ALL=unset:;LC_MESSAGES=unset:;LANGUAGE=unset:")
    endif()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
                         PROPERTIES ENVIRONMENT "${environment}" RESOURCE_LOCK "${lock}"
                                    ENVIRONMENT_MODIFICATION "${unset}")
endfunction()
