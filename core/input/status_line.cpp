#include "input/status_line.h"

#include <cstdio>

namespace velto {

void write_status_line(std::string line) {
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

} // namespace velto
