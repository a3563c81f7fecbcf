#pragma once

#include "support/temp_dir.h"

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace velto::testing {

// What a finished child process left behind.
struct ProcessResult {
    // The exit status, or -1 when the process did not exit normally.
    int exit_code = -1;
    std::string out;
    std::string err;
};

// The test's own environment where each "NAME=value" of `env` replaces or adds one variable,
// as execve takes it (null-terminated; the texts stay owned by `env` and `environ`).
inline std::vector<char*> environment_with(const std::vector<std::string>& env) {
    std::vector<char*> variables;
    for (const auto& variable : env) {
        variables.push_back(const_cast<char*>(variable.c_str()));
    }
    for (char** inherited = environ; *inherited != nullptr; ++inherited) {
        const std::string_view text = *inherited;
        const auto name = text.substr(0, text.find('=') + 1);
        bool replaced = false;
        for (const auto& variable : env) {
            replaced = replaced || std::string_view(variable).starts_with(name);
        }
        if (!replaced) {
            variables.push_back(*inherited);
        }
    }
    variables.push_back(nullptr);
    return variables;
}

// Runs a program (looked up in PATH when the name has no slash) with these arguments and the
// test's own environment, where each "NAME=value" of `env` replaces or adds one variable;
// waits for it, and returns its exit status and both output streams. No shell is involved,
// so arguments pass through exactly.
inline ProcessResult run_process(const std::vector<std::string>& argv,
                                 const std::vector<std::string>& env = {}) {
    TempDir capture;
    const std::string out_path = capture / "out";
    const std::string err_path = capture / "err";

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT, 0600);

    std::vector<char*> args;
    for (const auto& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);

    auto variables = environment_with(env);

    pid_t pid = 0;
    const int spawned =
        ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), variables.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        throw std::runtime_error("cannot start " + argv.front());
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }

    const auto slurp = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    };
    ProcessResult result;
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = slurp(out_path);
    result.err = slurp(err_path);
    return result;
}

} // namespace velto::testing
