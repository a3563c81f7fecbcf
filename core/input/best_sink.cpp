/*
 * Opens the synthesizer and hands it to a SynthSink, or falls back to a DryRun when opening fails,
 * after writing the status line that tells which.
 */
#include "input/dry_run.h"
#include "input/input_sink.h"
#include "input/status_line.h"
#include "input/synth_sink.h"
#include "input/synthesizer.h"

namespace velto {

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
