/*
 * Turns each event into one line of debug text.
 */
#include "input/dry_run.h"

#include "input/status_line.h"

namespace velto {

void DryRun::apply(const InputEvent& event) {
    write_status_line("[dry] " + debug_text(event));
}

} // namespace velto
