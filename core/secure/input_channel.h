#pragma once

#include "input/input_sink.h"
#include "proto/input_event.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace velto {

// Makes the input sink of one session; called on the session's input thread.
using SinkFactory = std::function<std::unique_ptr<InputSink>(double sens)>;

// An unbounded first-in first-out queue of events from one connection task to one input
// thread. The producer never waits, so slow synthesis cannot stall the network side.
class InputChannel {
  public:
    // Queues the event; false when the consumer has gone and the event was dropped.
    bool push(InputEvent event);
    // Releases the producer's end: the consumer drains what is queued and then stops.
    void close_sending();
    // The next event, waiting as long as needed; nothing once the queue is empty and the
    // producer's end is released.
    std::optional<InputEvent> pop();
    // Marks the consumer as gone, so later pushes are dropped.
    void close_receiving();

  private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<InputEvent> queue_;
    bool sending_closed_ = false;
    bool receiving_closed_ = false;
};

// The producer's end: releasing it lets the input thread finish the queue and end.
class InputSender {
  public:
    explicit InputSender(std::shared_ptr<InputChannel> channel) : channel_(std::move(channel)) {}
    ~InputSender();
    InputSender(const InputSender&) = delete;
    InputSender& operator=(const InputSender&) = delete;

    void send(InputEvent event) { channel_->push(std::move(event)); }

  private:
    std::shared_ptr<InputChannel> channel_;
};

// Starts the session's input thread (detached): it makes a sink with `make_sink(sens)`,
// applies every event in order, and ends when the sender is released and the queue is empty.
std::unique_ptr<InputSender> start_input_thread(const SinkFactory& make_sink, double sens);

} // namespace velto
