# Warnings and sanitizers shared by every target of the project.
add_compile_options(-Wall -Wextra -Wpedantic)
if(VELTO_WERROR)
    add_compile_options(-Werror)
endif()
# Line tables are all a backtrace or a sanitizer report needs; full debug info makes every
# compile a quarter slower and every link far slower. CI builds (scripts/test.sh --ci) use it.
option(VELTO_LINE_TABLES_ONLY "Limit debug info to line tables" OFF)
if(VELTO_LINE_TABLES_ONLY)
    add_compile_options(-g1)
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

if(VELTO_BUILD_FUZZERS)
    # Coverage feedback from every module the fuzz targets reach, not only their own files.
    add_compile_options(-fsanitize=fuzzer-no-link)
    # clang 14 cannot place the function-type check's prologue data in front of split
    # coroutine bodies ("Cannot represent a difference across sections").
    add_compile_options(-fno-sanitize=function)
endif()
