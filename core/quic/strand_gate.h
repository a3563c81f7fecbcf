#pragma once

#include <asio/execution.hpp>
#include <asio/io_context.hpp>
#include <asio/strand.hpp>

#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

namespace velto {

// A lock that every handler of one strand holds while it runs (see GatedExecutor). A thread
// outside the strand that takes it knows no handler of that strand is running, so it may do
// the strand's work itself for a moment instead of posting it and waking a worker: that is
// how a caller sends an event from its own thread when the connection is idle.
class StrandGate {
  public:
    // Held by the calling thread until released; empty when a handler runs or the calling
    // thread already runs one of some strand (nested gates could deadlock).
    class Entry {
      public:
        Entry() = default;
        explicit Entry(StrandGate* gate) : gate_(gate) {}
        Entry(Entry&& other) noexcept : gate_(std::exchange(other.gate_, nullptr)) {}
        Entry& operator=(Entry&&) = delete;
        ~Entry() {
            if (gate_ != nullptr) {
                gate_->leave();
            }
        }
        explicit operator bool() const { return gate_ != nullptr; }

      private:
        StrandGate* gate_ = nullptr;
    };

    Entry try_enter();

    // The executor's side: waits for an outside holder (which holds it only briefly).
    void enter();
    void leave();
    // True while the calling thread holds some gate.
    static bool held_here();

  private:
    std::mutex mutex_;
};

// Wraps the io_context's executor: every function it runs holds the gate. A function asked
// to run inline while the thread already holds a gate is queued instead, so no thread ever
// holds two gates.
template <class Inner> class GatedExecutor {
  public:
    GatedExecutor(Inner inner, std::shared_ptr<StrandGate> gate)
        : inner_(std::move(inner)), gate_(std::move(gate)) {}

    template <class Function> void execute(Function&& function) const {
        auto gated = [gate = gate_, function = std::forward<Function>(function)]() mutable {
            gate->enter();
            struct Leave {
                StrandGate& gate;
                ~Leave() { gate.leave(); }
            } leave{*gate};
            std::move(function)();
        };
        if (StrandGate::held_here()) {
            asio::execution::execute(asio::require(inner_, asio::execution::blocking.never),
                                     std::move(gated));
        } else {
            asio::execution::execute(inner_, std::move(gated));
        }
    }

    template <class Property>
    auto query(const Property& property) const
        -> decltype(asio::query(std::declval<const Inner&>(), property)) {
        return asio::query(inner_, property);
    }

    template <class Property>
    auto require(const Property& property) const -> GatedExecutor<
        std::decay_t<decltype(asio::require(std::declval<const Inner&>(), property))>> {
        return {asio::require(inner_, property), gate_};
    }

    template <class Property>
    auto prefer(const Property& property) const -> GatedExecutor<
        std::decay_t<decltype(asio::prefer(std::declval<const Inner&>(), property))>> {
        return {asio::prefer(inner_, property), gate_};
    }

    bool operator==(const GatedExecutor& other) const noexcept {
        return inner_ == other.inner_ && gate_ == other.gate_;
    }
    bool operator!=(const GatedExecutor& other) const noexcept { return !(*this == other); }

    const std::shared_ptr<StrandGate>& gate() const { return gate_; }

  private:
    template <class> friend class GatedExecutor;
    Inner inner_;
    std::shared_ptr<StrandGate> gate_;
};

} // namespace velto
