/*
 * Copies a C caller's string into owned text, testing for null before decoding.
 */
#include "cabi/boundary.h"

#include "common/utf8.h"

namespace velto {

std::string argument_text(const char* argument) {
    return argument == nullptr ? std::string() : utf8_lossy(argument);
}

} // namespace velto
