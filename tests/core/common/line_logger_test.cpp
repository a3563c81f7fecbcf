/*
 * Drives a LineLogger that writes to real pipes and compares the bytes that come out at the other
 * end. A test logs lines, destroys the logger, closes the write end and only then expects the
 * reader to finish, since a pipe reports end of file after its last writer is gone. The cases
 * cover the order of lines on two streams, a writer stalled by a full pipe, and the cutting of an
 * overlong line.
 */
#include "common/line_logger.h"

#include <gtest/gtest.h>

#include <future>
#include <regex>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace velto {
namespace {

using namespace std::chrono_literals;

// A pipe whose read end nobody reads until `read_to_end`.
struct Pipe {
    Pipe() {
        if (::pipe(fds) != 0) {
            throw std::runtime_error("pipe");
        }
    }
    ~Pipe() {
        for (const int fd : fds) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }
    void close_write_end() {
        ::close(fds[1]);
        // The mark stops the destructor from closing the same number again, which by then could
        // belong to another file.
        fds[1] = -1;
    }
    std::string read_to_end() const {
        std::string all;
        char buffer[65536];
        ssize_t got = 0;
        while ((got = ::read(fds[0], buffer, sizeof buffer)) > 0) {
            all.append(buffer, static_cast<std::size_t>(got));
        }
        return all;
    }
    int fds[2] = {-1, -1};
};

TEST(LineLoggerTest, LinesKeepTheirOrderAndStream) {
    Pipe out;
    Pipe err;
    {
        LineLogger log(out.fds[1], err.fds[1]);
        log.out("один");
        log.err("два");
        log.out("три");
        EXPECT_TRUE(log.drain(5s));
    }
    out.close_write_end();
    err.close_write_end();
    EXPECT_EQ(out.read_to_end(), "один\nтри\n");
    EXPECT_EQ(err.read_to_end(), "два\n");
}

TEST(LineLoggerTest, StalledOutputNeverHoldsUpTheCallerAndDroppedLinesAreCounted) {
    Pipe pipe;
    constexpr int produced = 2000;
    const std::string filler(1000, 'x');
    auto log = std::make_unique<LineLogger>(pipe.fds[1], pipe.fds[1], 16);
    // Two thousand lines of a kilobyte are far more than a pipe holds, so the writer stalls.
    auto producer = std::async(std::launch::async, [&] {
        for (int i = 0; i < produced; ++i) {
            log->out("line " + filler);
        }
    });
    ASSERT_EQ(producer.wait_for(10s), std::future_status::ready)
        << "logging waited for a pipe nobody reads";

    auto reader = std::async(std::launch::async, [&] { return pipe.read_to_end(); });
    // The reader starts before the logger is destroyed, so the pipe is being emptied while the
    // destructor runs. The write end is closed afterwards, which lets the reader return.
    log.reset();
    pipe.close_write_end();
    const std::string all = reader.get();

    int written = 0;
    long long dropped = 0;
    const std::regex report("\\[log\\] пропущено строк: ([0-9]+) .*");
    std::istringstream lines(all);
    for (std::string line; std::getline(lines, line);) {
        std::smatch match;
        if (line == "line " + filler) {
            ++written;
        } else if (std::regex_match(line, match, report)) {
            dropped += std::stoll(match[1]);
        } else {
            ADD_FAILURE() << "unexpected line: " << line.substr(0, 80);
        }
    }
    EXPECT_GT(dropped, 0);
    // Lines may be lost but not silently: if 1500 of the 2000 are missing, the reports must add up
    // to 1500.
    EXPECT_EQ(written + dropped, produced);
}

TEST(LineLoggerTest, OverlongLineIsCutAtACharacterBoundary) {
    Pipe pipe;
    std::string letters;
    for (std::size_t i = 0; i < LineLogger::max_line_bytes; ++i) {
        letters.append("Я");
    }
    {
        LineLogger log(pipe.fds[1], pipe.fds[1]);
        log.out("a" + letters);
    }
    pipe.close_write_end();
    // After "a" the limit falls inside a two-byte letter, which goes whole.
    const std::size_t kept = (LineLogger::max_line_bytes - 1) / 2;
    // With a limit of 8, for example, 7 bytes remain after the "a"; they hold 3 whole letters, so
    // 6 bytes of letters stand before the ellipsis.
    EXPECT_EQ(pipe.read_to_end(), "a" + letters.substr(0, 2 * kept) + "…\n");
}

} // namespace
} // namespace velto
