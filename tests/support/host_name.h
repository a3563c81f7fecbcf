#pragma once

#include <climits>
#include <string>
#include <unistd.h>

namespace velto::testing {

// The host name straight from the system, to compare with what the core reports.
inline std::string system_host_name() {
    char buffer[HOST_NAME_MAX + 1] = {};
    ::gethostname(buffer, sizeof buffer - 1);
    return buffer;
}

} // namespace velto::testing
