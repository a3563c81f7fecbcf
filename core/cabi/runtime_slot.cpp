#include "cabi/runtime_slot.h"

namespace velto {

Runtime& rt() {
    // Never destroyed: tasks may still run on it while the process exits.
    static Runtime* runtime = new Runtime();
    return *runtime;
}

} // namespace velto
