# `fuzzers` builds every fuzz target and only what they need.
add_custom_target(fuzzers)

# velto_add_fuzzer(<name> SOURCES <files...> LIBS <targets...>)
# A libFuzzer executable (clang only); its seed corpus lives in fuzz/corpus/<name>/.
function(velto_add_fuzzer name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    add_dependencies(fuzzers ${name})
endfunction()
