#include "secure/input_channel.h"

#include <thread>

namespace velto {

bool InputChannel::push(InputEvent event) {
    {
        std::lock_guard lock(mutex_);
        if (receiving_closed_) {
            return false;
        }
        queue_.push_back(std::move(event));
    }
    ready_.notify_one();
    return true;
}

void InputChannel::close_sending() {
    {
        std::lock_guard lock(mutex_);
        sending_closed_ = true;
    }
    ready_.notify_one();
}

std::optional<InputEvent> InputChannel::pop() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return !queue_.empty() || sending_closed_; });
    if (queue_.empty()) {
        return std::nullopt;
    }
    InputEvent event = std::move(queue_.front());
    queue_.pop_front();
    return event;
}

void InputChannel::close_receiving() {
    std::lock_guard lock(mutex_);
    receiving_closed_ = true;
    queue_.clear();
}

InputSender::~InputSender() {
    channel_->close_sending();
}

std::unique_ptr<InputSender> start_input_thread(const SinkFactory& make_sink, double sens) {
    auto channel = std::make_shared<InputChannel>();
    std::thread([channel, make_sink, sens] {
        auto sink = make_sink(sens);
        while (auto event = channel->pop()) {
            if (sink) {
                sink->apply(*event);
            }
        }
        channel->close_receiving();
    }).detach();
    return std::make_unique<InputSender>(std::move(channel));
}

} // namespace velto
