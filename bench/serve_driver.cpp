// The product's agent service as a process of its own, started through the C interface
// exactly as the desktop program starts it (discovery responder, agent server on UDP 45400,
// the best input sink), so its memory and idle CPU can be read from /proc.
//
// usage: velto_bench_serve DATA_DIR
// The service's status lines are discarded (a full pipe would stall it). Prints "port 45400"
// once started (or "error TEXT"); stops the service and ends on "quit" or at the end of
// standard input.
#include "velto_core.h"

#include <cstdio>
#include <fcntl.h>
#include <iostream>
#include <string>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DATA_DIR\n", argv[0]);
        return 2;
    }
    FILE* answers = fdopen(dup(STDOUT_FILENO), "w");
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    close(null);

    velto_set_data_dir(argv[1]);
    char* started = velto_serve_start("bench-agent", "123456");
    const bool ok = std::string(started).find("\"ok\":true") != std::string::npos;
    if (ok) {
        std::fprintf(answers, "port 45400\n");
    } else {
        std::fprintf(answers, "error %s\n", started);
    }
    std::fflush(answers);
    velto_free(started);
    if (!ok) {
        return 1;
    }
    std::string line;
    while (std::getline(std::cin, line) && line != "quit") {
    }
    velto_serve_stop();
    return 0;
}
