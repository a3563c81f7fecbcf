#include "input/dry_run.h"
#include "input/input_sink.h"
#include "input/status_line.h"
#include "input/synth_sink.h"
#include "input/synthesizer.h"

#include <array>
#include <charconv>

namespace velto {
namespace {

// The shortest decimal text that reads back as the same value (1.8 -> "1.8", 2 -> "2").
std::string shortest_text(double value) {
    std::array<char, 32> buffer{};
    const auto end = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value).ptr;
    return std::string(buffer.data(), end);
}

} // namespace

std::unique_ptr<InputSink> best_sink(double sens) {
    auto synth = open_synthesizer();
    if (!synth) {
        write_status_line("[input] synth недоступен — DRY-RUN");
        return std::make_unique<DryRun>();
    }
    write_status_line("[input] инъекция ввода активна (sens=" + shortest_text(sens) + ")");
    return std::make_unique<SynthSink>(std::move(synth).value(), sens);
}

} // namespace velto
