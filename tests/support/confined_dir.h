#pragma once

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sched.h>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace velto::testing {

// How a directory misbehaves for the code under test.
enum class Confinement {
    // Mounted read-only (permissions alone do not stop root, which the tests run as).
    read_only,
    // A tiny file system filled to the last page, as a full disk.
    full,
};

// What a confined run gave back.
struct ConfinedOutcome {
    // False when this process may not make a private mount namespace; `text` says why.
    bool available = false;
    // What the function returned, or the reason it could not run.
    std::string text;
};

namespace detail {

// Keeps every regular file below `dir` (path relative to it, bytes).
inline std::map<std::filesystem::path, std::string> snapshot(const std::filesystem::path& dir) {
    std::map<std::filesystem::path, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        if (entry.is_regular_file()) {
            std::ifstream in(entry.path(), std::ios::binary);
            std::ostringstream bytes;
            bytes << in.rdbuf();
            files.emplace(std::filesystem::relative(entry.path(), dir), bytes.str());
        }
    }
    return files;
}

// Runs in the child: confines `dir`, or returns why it cannot.
inline std::string confine(const std::filesystem::path& dir, Confinement how) {
    if (::unshare(CLONE_NEWNS) != 0) {
        return std::string("unshare: ") + std::strerror(errno);
    }
    // Mounts made below stay in this process's namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        return std::string("private mounts: ") + std::strerror(errno);
    }
    if (how == Confinement::read_only) {
        if (::mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            ::mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) !=
                0) {
            return std::string("read-only bind: ") + std::strerror(errno);
        }
        return {};
    }
    // The files already there move onto the small file system, then a filler takes the rest.
    const auto files = snapshot(dir);
    if (::mount("velto-full", dir.c_str(), "tmpfs", 0, "size=64k,mode=0700") != 0) {
        return std::string("tmpfs: ") + std::strerror(errno);
    }
    for (const auto& [relative, bytes] : files) {
        std::filesystem::create_directories((dir / relative).parent_path());
        std::ofstream(dir / relative, std::ios::binary) << bytes;
    }
    std::ofstream filler(dir / ".filler", std::ios::binary);
    const std::string page(4096, 'f');
    // 64 KiB is at most 16 pages; the bound only guards against a tmpfs that ignores size=.
    for (int written = 0; written < 64 && filler.write(page.data(), page.size()); ++written) {
        filler.flush();
    }
    return {};
}

} // namespace detail

// Runs `fn` in a child process in which `dir` is confined as asked, and returns what `fn`
// returned. The child has a private mount namespace, so nothing outside it sees the
// confinement and the directory is normal again when the call returns. `fn` runs after fork,
// so it must not rely on threads of the test process.
inline ConfinedOutcome run_confined(const std::filesystem::path& dir,
                                    Confinement how,
                                    const std::function<std::string()>& fn) {
    int fds[2];
    if (::pipe(fds) != 0) {
        return {false, "pipe failed"};
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
        return {false, "fork failed"};
    }
    // Exit status 0: `fn` ran; 2: confinement unavailable. Either way the text follows.
    if (pid == 0) {
        ::close(fds[0]);
        std::string reason = detail::confine(dir, how);
        const std::string text = reason.empty() ? fn() : reason;
        for (size_t done = 0; done < text.size();) {
            const ssize_t n = ::write(fds[1], text.data() + done, text.size() - done);
            if (n <= 0) {
                break;
            }
            done += static_cast<size_t>(n);
        }
        ::_exit(reason.empty() ? 0 : 2);
    }
    ::close(fds[1]);
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        text.append(buffer, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status)) {
        return {true, "child ended abnormally: " + text};
    }
    return {WEXITSTATUS(status) == 0, text};
}

} // namespace velto::testing
