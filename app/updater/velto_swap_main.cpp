// velto-swap: the last step of a self-update, run by the install script from the install being
// replaced. Usage: velto-swap INSTALL_DIR [WORK_DIR]. Exchanges WORK_DIR/Velto with
// INSTALL_DIR atomically, removes the previous install once the new one is confirmed in place,
// and becomes the program now there. Without WORK_DIR it only starts the install as it is.
// Returns (status 1) only when it started nothing.
#include "updater/install_swap.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

int exchange(int fromDir, const char* from, int toDir, const char* to) {
    return ::renameat2(fromDir, from, toDir, to, RENAME_EXCHANGE) == 0 ? 0 : errno;
}

// Becomes `program`, detached from whatever started the update.
void start(const std::string& program) {
    if (::chdir("/") != 0) {
        return;
    }
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) {
        ::dup2(null, STDIN_FILENO);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
    }
    ::setsid();
    ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: velto-swap INSTALL_DIR [WORK_DIR]\n");
        return 2;
    }
    const velto::app::SwapOutcome outcome = velto::app::finishUpdate(
        argv[1], argc == 3 ? argv[2] : "", {.exchange = exchange, .start = start});
    std::fprintf(stderr, "velto-swap: %s; nothing started\n",
                 outcome == velto::app::SwapOutcome::Refused ? "refused" : "cannot start");
    return 1;
}
