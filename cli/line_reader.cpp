/*
 * Reads a descriptor in chunks and hands its text out line by line. next first asks take_line for
 * something already buffered; only when there is nothing does it poll the stop signals and the
 * input, and append what it reads. Lines already buffered are therefore returned before a pending
 * stop signal is noticed.
 */
#include "line_reader.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <unistd.h>

namespace velto::cli {

LineReader::LineReader(int fd, std::size_t longest) : fd_(fd), longest_(longest) {}

bool LineReader::take_line(LineOutcome& out) {
    const auto feed = buffer_.find('\n');
    if (feed == std::string::npos) {
        // With longest_ at 10, ten bytes without a line feed may still become an acceptable line;
        // the eleventh settles it.
        if (buffer_.size() > longest_ && !skipping_) {
            // Report the overlong line now and drop what comes of it until its line feed.
            buffer_.clear();
            skipping_ = true;
            out = {LineOutcome::too_long, {}, 0};
            return true;
        }
        if (skipping_) {
            buffer_.clear();
        }
        if (at_end_ && !buffer_.empty()) {
            out = {LineOutcome::line, std::move(buffer_), 0};
            // A moved-from string has an unspecified value; without this the last line could be
            // handed out twice.
            buffer_.clear();
            return true;
        }
        return false;
    }
    std::string line = buffer_.substr(0, feed);
    buffer_.erase(0, feed + 1);
    if (skipping_) {
        skipping_ = false;
        // What preceded the line feed was the tail of a line already reported, so look for the
        // line after it.
        return take_line(out);
    }
    // A single read can bring an overlong line together with its line feed, which the size check
    // above does not see.
    if (line.size() > longest_) {
        out = {LineOutcome::too_long, {}, 0};
    } else {
        out = {LineOutcome::line, std::move(line), 0};
    }
    return true;
}

LineOutcome LineReader::next(const StopSignals& signals, std::chrono::milliseconds quiet_after) {
    LineOutcome out;
    // Ends at the first line, stop signal, quiet spell, end of input or error.
    for (;;) {
        if (take_line(out)) {
            return out;
        }
        if (at_end_) {
            return {LineOutcome::ended, {}, 0};
        }
        std::array<pollfd, 2> watched{{{signals.fd(), POLLIN, 0}, {fd_, POLLIN, 0}}};
        const int ready =
            ::poll(watched.data(), watched.size(),
                   quiet_after.count() < 0 ? -1 : static_cast<int>(quiet_after.count()));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready < 0) {
            return {LineOutcome::failed, std::strerror(errno), 0};
        }
        if (ready == 0) {
            return {LineOutcome::quiet, {}, 0};
        }
        if (watched[0].revents != 0) {
            if (const auto signal = signals.take()) {
                return {LineOutcome::stopped, {}, *signal};
            }
        }
        if (watched[1].revents == 0) {
            continue;
        }
        std::array<char, 4096> chunk{};
        const ssize_t count = ::read(fd_, chunk.data(), chunk.size());
        if (count < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (count < 0) {
            return {LineOutcome::failed, std::strerror(errno), 0};
        }
        // The loop goes round once more, so that take_line can hand out a last line without a line
        // feed before the end is reported.
        if (count == 0) {
            at_end_ = true;
        }
        buffer_.append(chunk.data(), static_cast<std::size_t>(count));
    }
}

} // namespace velto::cli
