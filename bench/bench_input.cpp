// Pointer moves one sink applies per second on the X display, next to bare XTest loops
// measured in the same run. The sink waits until the server has performed each event, so its
// fair reference is the synced loop; the flushed loop shows the cost of that guarantee.
#include "input/synth_sink.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

namespace {

// Alternating directions keep the pointer in place, away from the screen edges.
constexpr double step = 1;

void sink_move(benchmark::State& state) {
    auto synth = velto::open_synthesizer();
    if (!synth) {
        state.SkipWithError("no X display");
        return;
    }
    velto::SynthSink sink(std::move(synth).value(), 1.0);
    double dx = step;
    for (auto _ : state) {
        sink.apply(velto::event::Move{dx, 0});
        dx = -dx;
    }
    state.SetItemsProcessed(state.iterations());
}

template <bool sync> void bare_xtest_move(benchmark::State& state) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        state.SkipWithError("no X display");
        return;
    }
    int dx = static_cast<int>(step);
    for (auto _ : state) {
        XTestFakeRelativeMotionEvent(display, dx, 0, CurrentTime);
        if (sync) {
            XSync(display, False);
        } else {
            XFlush(display);
        }
        dx = -dx;
    }
    XSync(display, False);
    XCloseDisplay(display);
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(sink_move)->Name("sink Move");
BENCHMARK(bare_xtest_move<true>)->Name("bare XTest move + XSync");
BENCHMARK(bare_xtest_move<false>)->Name("bare XTest move + XFlush");

// Prints the usual table, then each reference's rate beside the sink's as a ratio.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (!run.error_occurred) {
                seconds_per_event_[run.benchmark_name()] =
                    run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
            }
        }
    }

    void print_ratios() const {
        const auto sink = seconds_per_event_.find("sink Move");
        if (sink == seconds_per_event_.end()) {
            return;
        }
        std::printf("\nsink Move: %.0f events/s\n", 1 / sink->second);
        for (const auto& [name, seconds] : seconds_per_event_) {
            if (name != sink->first) {
                std::printf("  reference %s: %.0f events/s, sink/reference = %.2f\n", name.c_str(),
                            1 / seconds, seconds / sink->second);
            }
        }
    }

  private:
    std::map<std::string, double> seconds_per_event_;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratios();
    benchmark::Shutdown();
    return 0;
}
