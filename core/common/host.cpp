#include "common/host.h"

#include "common/utf8.h"

#include <climits>
#include <cstring>
#include <unistd.h>

namespace velto {

std::string host_name() {
    char buffer[HOST_NAME_MAX + 1] = {};
    // On failure the buffer stays empty and so does the name.
    ::gethostname(buffer, sizeof buffer - 1);
    return utf8_lossy(std::string(buffer, ::strnlen(buffer, sizeof buffer)));
}

const char* os_name() {
    return "linux";
}

} // namespace velto
