include(GoogleTest)
find_package(GTest REQUIRED)

# Every test runs in a network namespace of its own (tests/support/own_network.sh), so the suite
# can run in parallel. CMake prefixes a target's CROSSCOMPILING_EMULATOR to its discovered test
# commands; tests that are scripts start with ${VELTO_OWN_NETWORK} themselves.
set(VELTO_OWN_NETWORK ${PROJECT_SOURCE_DIR}/tests/support/own_network.sh)

# A process that loads libvelto_core.so at run time gets no leak check under AddressSanitizer
# (see tests/support/lsan_defaults.cpp); tests that are scripts starting `velto` pass this.
set(VELTO_LSAN_LOADS_CORE "")
if(VELTO_SANITIZE STREQUAL "address")
    set(VELTO_LSAN_LOADS_CORE "LSAN_OPTIONS=detect_leaks=0")
endif()

# velto_add_test(<name> SOURCES <files...> LIBS <targets...> [RESOURCE_LOCK <resource>])
# One test executable per module; each case becomes its own CTest test.
# Discovery happens when the tests run, so building never executes test code.
# RESOURCE_LOCK keeps cases that share one resource (the X display) from running in parallel.
function(velto_add_test name)
    cmake_parse_arguments(ARG "" "RESOURCE_LOCK" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR ${VELTO_OWN_NETWORK})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main)
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    set(properties ENVIRONMENT "VELTO_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
    if(ARG_RESOURCE_LOCK)
        list(APPEND properties RESOURCE_LOCK ${ARG_RESOURCE_LOCK})
    endif()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES ${properties})
endfunction()

# velto_add_app_test(<name> SOURCES <files...> [LIBS <targets...>] [DISPLAY] [LOADS_CORE]
#                    [LOCALE <name>])
# A test executable for the desktop program: GoogleTest with a QApplication made before the
# tests run (tests/support/qt_test_main.cpp). Runs on the offscreen platform, or with DISPLAY
# on the sandbox's Xvfb display (those cases hold the display lock). LOADS_CORE: the cases load
# the real libvelto_core.so. LOCALE runs it with that LANG and nothing overriding it (LC_ALL,
# LC_MESSAGES, LANGUAGE); otherwise it inherits the caller's locale.
function(velto_add_app_test name)
    cmake_parse_arguments(ARG "DISPLAY;LOADS_CORE" "LOCALE" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/tests/support/qt_test_main.cpp)
    set_target_properties(${name} PROPERTIES AUTOMOC ON CROSSCOMPILING_EMULATOR ${VELTO_OWN_NETWORK})
    target_link_libraries(${name} PRIVATE velto_app Qt6::Widgets Qt6::Test ${ARG_LIBS}
                                          GTest::gmock GTest::gtest)
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    if(VELTO_SANITIZE STREQUAL "address")
        target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/lsan_defaults.cpp)
        if(ARG_LOADS_CORE)
            target_compile_definitions(${name} PRIVATE VELTO_TEST_LOADS_CORE)
        endif()
    endif()
    # The platform and the locale are set in main() (tests/support/qt_test_main.cpp): a test
    # property can carry only one environment variable through test discovery.
    set(properties ENVIRONMENT "VELTO_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
    if(NOT ARG_DISPLAY)
        target_compile_definitions(${name} PRIVATE VELTO_TEST_OFFSCREEN)
    else()
        list(APPEND properties RESOURCE_LOCK x_display)
    endif()
    if(ARG_LOCALE)
        target_compile_definitions(${name} PRIVATE VELTO_TEST_LOCALE="${ARG_LOCALE}")
    endif()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES ${properties})
endfunction()
