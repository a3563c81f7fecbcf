# Warnings and sanitizers shared by every target of the project.
add_compile_options(-Wall -Wextra -Wpedantic)
if(VELTO_WERROR)
    add_compile_options(-Werror)
endif()

# VELTO_SANITIZE: empty, "address" (ASan + UBSan) or "thread" (TSan).
set(VELTO_SANITIZE "" CACHE STRING "Sanitizer build: address or thread")
if(VELTO_SANITIZE STREQUAL "address")
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                        -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
elseif(VELTO_SANITIZE STREQUAL "thread")
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
elseif(NOT VELTO_SANITIZE STREQUAL "")
    message(FATAL_ERROR "VELTO_SANITIZE must be empty, address or thread")
endif()

# Fuzz builds instrument every library for coverage, not just the fuzz targets' own sources,
# so libFuzzer can steer its inputs into the decoders it exercises.
if(VELTO_BUILD_FUZZERS)
    add_compile_options(-fsanitize=fuzzer-no-link)
endif()
