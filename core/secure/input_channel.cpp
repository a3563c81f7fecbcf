#include "secure/input_channel.h"

#include <asio/redirect_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <condition_variable>
#include <thread>
#include <type_traits>
#include <utility>

namespace velto {
namespace {

// What an event holds, its texts included (a button word may be as long as a frame).
std::size_t footprint(const InputEvent& event) {
    return sizeof(InputEvent) + std::visit(
                                    [](const auto& e) -> std::size_t {
                                        using E = std::decay_t<decltype(e)>;
                                        if constexpr (std::is_same_v<E, event::Text>) {
                                            return e.s.size();
                                        } else if constexpr (std::is_same_v<E, event::Key>) {
                                            return e.name.size();
                                        } else if constexpr (requires { e.button; }) {
                                            return e.button ? e.button->size() : 0;
                                        } else {
                                            return 0;
                                        }
                                    },
                                    event);
}

} // namespace

InputChannel::Push InputChannel::try_push(InputEvent& event) {
    const std::size_t size = footprint(event);
    InputSink* here = nullptr;
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        if (receiving_closed_ || stopped_) {
            return Push::gone;
        }
        if (lent_sink_ != nullptr && consumer_asleep_ && queue_.empty() && !applying_here_ &&
            lent_sink_->applies_anywhere(event)) {
            // The consumer has applied everything before this event and sleeps: applying it
            // here saves waking it, and it does not touch the sink until this is done.
            applying_here_ = true;
            here = lent_sink_;
        } else {
            if (events_ > 0 && (events_ >= limits_.events || bytes_ + size > limits_.bytes)) {
                return Push::full;
            }
            queue_.push_back(std::move(event));
            ++events_;
            bytes_ += size;
            wake = std::exchange(consumer_asleep_, false);
        }
    }
    if (here != nullptr) {
        here->apply(event);
        std::lock_guard lock(mutex_);
        applying_here_ = false;
        // A stop or the end of sending that came meanwhile found the consumer waiting for
        // this apply to finish; it is woken now that the sink is free.
        wake = (stopped_ || sending_closed_) && std::exchange(consumer_asleep_, false);
    }
    if (wake) {
        ready_.ring();
    }
    return here != nullptr ? Push::applied : Push::queued;
}

void InputChannel::close_sending() {
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        sending_closed_ = true;
        wake = std::exchange(consumer_asleep_, false);
    }
    if (wake) {
        ready_.ring();
    }
}

std::deque<InputEvent> InputChannel::take_all() {
    bool released = false;
    {
        std::lock_guard lock(mutex_);
        released = batch_events_ > 0;
        events_ -= batch_events_;
        bytes_ -= batch_bytes_;
        batch_events_ = 0;
        batch_bytes_ = 0;
    }
    if (released) {
        notify_room();
    }
    std::deque<InputEvent> batch;
    std::unique_lock lock(mutex_);
    // Never past an event being applied on the producer's thread: it goes before the queue,
    // and the sink is used by one thread at a time.
    while ((queue_.empty() && !sending_closed_ && !stopped_) || applying_here_) {
        consumer_asleep_ = true;
        lock.unlock();
        ready_.wait();
        lock.lock();
    }
    if (stopped_) {
        return batch;
    }
    // The whole queue in one go: one lock and one wakeup per batch, not per event.
    batch.swap(queue_);
    batch_events_ = batch.size();
    batch_bytes_ = bytes_;
    return batch;
}

void InputChannel::lend_sink(InputSink* sink) {
    std::lock_guard lock(mutex_);
    lent_sink_ = sink;
}

void InputChannel::close_receiving() {
    std::lock_guard lock(mutex_);
    receiving_closed_ = true;
    lent_sink_ = nullptr;
    queue_.clear();
}

void InputChannel::stop() {
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        queue_.clear();
        wake = std::exchange(consumer_asleep_, false);
    }
    if (wake) {
        ready_.ring();
    }
    notify_room();
}

void InputChannel::on_room(std::function<void()> notify) {
    std::lock_guard lock(mutex_);
    room_ = std::move(notify);
}

void InputChannel::notify_room() {
    std::function<void()> notify;
    {
        std::lock_guard lock(mutex_);
        notify = room_;
    }
    if (notify) {
        notify();
    }
}

void InputStop::stop() {
    std::vector<std::weak_ptr<InputChannel>> channels;
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        channels.swap(channels_);
    }
    for (const auto& weak : channels) {
        if (auto channel = weak.lock()) {
            channel->stop();
        }
    }
}

void InputStop::watch(const std::shared_ptr<InputChannel>& channel) {
    {
        std::lock_guard lock(mutex_);
        if (!stopped_) {
            std::erase_if(channels_, [](const auto& weak) { return weak.expired(); });
            channels_.push_back(channel);
            return;
        }
    }
    channel->stop();
}

InputSender::~InputSender() {
    // The signal belongs to this side's executor: the input thread may outlive both.
    channel_->on_room(nullptr);
    channel_->close_sending();
}

asio::awaitable<bool> InputSender::send(InputEvent event) {
    for (;;) {
        switch (channel_->try_push(event)) {
        case InputChannel::Push::queued:
        case InputChannel::Push::applied:
            co_return true;
        case InputChannel::Push::gone:
            co_return false;
        case InputChannel::Push::full:
            break;
        }
        if (!room_) {
            // One pending signal is enough: the waiter re-checks the queue each time.
            room_ = std::make_shared<RoomSignal>(co_await asio::this_coro::executor, 1);
            channel_->on_room([room = std::weak_ptr(room_)] {
                if (auto signal = room.lock()) {
                    signal->try_send(asio::error_code{}, true);
                }
            });
            continue;
        }
        asio::error_code error;
        co_await room_->async_receive(asio::redirect_error(asio::use_awaitable, error));
        if (error) {
            co_return false;
        }
    }
}

namespace {

// The input threads still running, across every agent run of the process. Never destroyed:
// a thread may end while the process exits.
struct LiveInputThreads {
    std::mutex mutex;
    std::condition_variable ended;
    std::size_t count = 0;
};

LiveInputThreads& live_input_threads() {
    static auto* live = new LiveInputThreads();
    return *live;
}

// Counts one input thread from before it starts until after its sink is gone.
class InputThreadTicket {
  public:
    InputThreadTicket() {
        std::lock_guard lock(live_input_threads().mutex);
        ++live_input_threads().count;
    }
    ~InputThreadTicket() {
        auto& live = live_input_threads();
        {
            std::lock_guard lock(live.mutex);
            --live.count;
        }
        live.ended.notify_all();
    }
    InputThreadTicket(const InputThreadTicket&) = delete;
    InputThreadTicket& operator=(const InputThreadTicket&) = delete;
};

} // namespace

bool wait_input_threads_ended(std::chrono::milliseconds limit) {
    auto& live = live_input_threads();
    std::unique_lock lock(live.mutex);
    return live.ended.wait_for(lock, limit, [&] { return live.count == 0; });
}

std::unique_ptr<InputSender>
start_input_thread(const SinkFactory& make_sink, double sens, InputStop& stop, InputLimits limits) {
    auto channel = std::make_shared<InputChannel>(limits);
    stop.watch(channel);
    // The ticket is a capture, so it is released after the body and with it the sink.
    std::thread([ticket = std::make_shared<InputThreadTicket>(), channel, make_sink, sens] {
        auto sink = make_sink(sens);
        channel->lend_sink(sink.get());
        for (auto batch = channel->take_all(); !batch.empty(); batch = channel->take_all()) {
            for (const auto& event : batch) {
                if (channel->stopped()) {
                    break;
                }
                if (sink) {
                    sink->apply(event);
                }
            }
        }
        channel->close_receiving();
    }).detach();
    return std::make_unique<InputSender>(std::move(channel));
}

} // namespace velto
