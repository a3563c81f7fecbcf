#pragma once

#include "common/doorbell.h"
#include "input/input_sink.h"
#include "proto/input_event.h"

#include <asio/awaitable.hpp>
#include <asio/experimental/concurrent_channel.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace velto {

// Makes the input sink of one session; called on the session's input thread.
using SinkFactory = std::function<std::unique_ptr<InputSink>(double sens)>;

// How much one session may have waiting for its input thread, counting the batch being
// applied. A single event larger than `bytes` is still taken when nothing else waits.
struct InputLimits {
    std::size_t events = 1024;
    std::size_t bytes = 1 << 20;
};

// A bounded first-in first-out queue of events from one connection task to one input thread.
// A full queue makes the producer wait for room, so a flood stops being read from the network
// and flow control slows the sender, while slow synthesis never blocks a network thread.
class InputChannel {
  public:
    explicit InputChannel(InputLimits limits = {}) : limits_(limits) {}

    enum class Push { queued, applied, full, gone };
    // Queues the event (moved from only when queued); `full` at the limits; `gone` once the
    // consumer has ended or the channel was stopped. `applied`: the consumer was idle with
    // nothing queued and its sink may apply the event anywhere, so it was applied on the
    // calling thread before returning. The order of events never changes either way.
    Push try_push(InputEvent& event);
    // The consumer's sink, for events applied on the producer's thread; the consumer sets it
    // once it has made the sink and before it takes the first batch. Cleared by
    // close_receiving(), after which the sink may be released.
    void lend_sink(InputSink* sink);
    // Releases the producer's end: the consumer drains what is queued and then stops.
    void close_sending();
    // Everything queued, waiting for at least one event; empty once the producer's end is
    // released and the queue drained, or once stopped. Taking a batch frees the room of the
    // previous one.
    std::deque<InputEvent> take_all();
    // Marks the consumer as gone, so later pushes are dropped.
    void close_receiving();
    // Drops what is queued and ends both sides at once.
    void stop();
    bool stopped() const { return stopped_; }
    // Called from the consumer whenever room was made (and on stop).
    void on_room(std::function<void()> notify);

  private:
    void notify_room();

    const InputLimits limits_;
    std::mutex mutex_;
    // Rung when the consumer sleeps and something it waits for happened.
    Doorbell ready_;
    bool consumer_asleep_ = false;
    std::deque<InputEvent> queue_;
    // The consumer's sink while it may be used from the producer's thread, and whether the
    // producer is applying an event with it right now (the consumer then waits).
    InputSink* lent_sink_ = nullptr;
    bool applying_here_ = false;
    // Events and bytes queued or in the batch being applied.
    std::size_t events_ = 0;
    std::size_t bytes_ = 0;
    std::size_t batch_events_ = 0;
    std::size_t batch_bytes_ = 0;
    bool sending_closed_ = false;
    bool receiving_closed_ = false;
    std::atomic<bool> stopped_ = false;
    std::function<void()> room_;
};

// Shared by every session of one agent: stopping the agent stops every input thread, and
// what they still had queued is dropped.
class InputStop {
  public:
    void stop();
    // Stops the channel with the others; at once when the agent has already stopped.
    void watch(const std::shared_ptr<InputChannel>& channel);

  private:
    std::mutex mutex_;
    bool stopped_ = false;
    std::vector<std::weak_ptr<InputChannel>> channels_;
};

// The producer's end: releasing it lets the input thread finish the queue and end.
class InputSender {
  public:
    explicit InputSender(std::shared_ptr<InputChannel> channel) : channel_(std::move(channel)) {}
    ~InputSender();
    InputSender(const InputSender&) = delete;
    InputSender& operator=(const InputSender&) = delete;

    // Queues the event, waiting without blocking the thread while the queue is full. False
    // once the input was stopped (or the wait cancelled) and the event dropped.
    asio::awaitable<bool> send(InputEvent event);
    // Queues the event unless the queue is full or gone.
    InputChannel::Push try_send(InputEvent& event) { return channel_->try_push(event); }
    // Stops this session's input from any thread, also after the sender is gone: what is
    // queued is dropped and the input thread ends (its sink releases what it holds).
    std::function<void()> stopper() const {
        return [channel = std::weak_ptr<InputChannel>(channel_)] {
            if (auto open = channel.lock()) {
                open->stop();
            }
        };
    }

  private:
    // Carries "room was made" (the flag itself means nothing; a lone error_code signature does
    // not compile with this Asio).
    using RoomSignal = asio::experimental::concurrent_channel<void(asio::error_code, bool)>;
    std::shared_ptr<InputChannel> channel_;
    // Made on the first wait, on the waiting coroutine's executor.
    std::shared_ptr<RoomSignal> room_;
};

// Waits until every session input thread of the process has ended and released its sink, at
// most `limit`; false when some still run. Lets a stopped service close its displays before
// the caller goes on, perhaps to exit.
bool wait_input_threads_ended(std::chrono::milliseconds limit);

// Starts the session's input thread (detached): it makes a sink with `make_sink(sens)`,
// applies every event in order, and ends when the sender is released and the queue is empty,
// or at once when `stop` is triggered.
std::unique_ptr<InputSender> start_input_thread(const SinkFactory& make_sink,
                                                double sens,
                                                InputStop& stop,
                                                InputLimits limits = {});

} // namespace velto
