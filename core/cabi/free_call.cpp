/*
 * Returns result texts through release_text, which never frees the static out-of-memory text.
 */
#include "cabi/result_text.h"
#include "velto_core.h"

extern "C" VELTO_EXPORT void velto_free(char* text) {
    velto::release_text(text);
}
