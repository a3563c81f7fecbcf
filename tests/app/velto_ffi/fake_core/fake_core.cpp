// A stand-in core library for the binding's tests: answers every export with the text the
// test chose (also null or malformed) and counts what it hands out and gets back.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

// C linkage keeps the plain names a run-time symbol lookup needs; default visibility keeps them
// exported even in a build that hides symbols.
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Guards the chosen answer and the record of the last call. The two counters are atomic because
// velto_free and their getters use them without this lock.
std::mutex mutex;
// The text every text-returning export answers; `answer_null` answers a null pointer.
std::string answer = "{}";
bool answer_null = false;
std::int32_t status = 0;
std::string last_call;
std::string last_args;
// Equal once every text handed out has come back through velto_free. Nothing resets them, so they
// run on for as long as the library stays loaded.
std::atomic<int> handed_out{0};
std::atomic<int> freed{0};

// Records the call first, so it can be checked even when the answer is null. Each text is a
// separate allocation that the caller owns until it passes it to velto_free.
char* reply(const char* call, std::string args) {
    std::lock_guard lock(mutex);
    last_call = call;
    last_args = std::move(args);
    if (answer_null) {
        // Not counted as handed out, just as velto_free does not count a null, so the two counters
        // stay comparable.
        return nullptr;
    }
    // One byte more for the terminator, which c_str() supplies to the copy: "{}" takes three
    // bytes.
    char* text = static_cast<char*>(std::malloc(answer.size() + 1));
    std::memcpy(text, answer.c_str(), answer.size() + 1);
    ++handed_out;
    return text;
}

// The counterpart of reply() for exports without a text: they all share the one status.
std::int32_t code(const char* call, std::string args) {
    std::lock_guard lock(mutex);
    last_call = call;
    last_args = std::move(args);
    return status;
}

// Building a std::string from null is undefined, and the marker keeps a null argument distinct
// from an empty one.
std::string arg(const char* s) {
    return s == nullptr ? "<null>" : s;
}

} // namespace

// Controls for the tests.
FAKE_EXPORT void fake_set_answer(const char* text) {
    std::lock_guard lock(mutex);
    // A std::string cannot hold null, hence the separate flag; a later non-null text clears it
    // again.
    answer_null = text == nullptr;
    answer = text == nullptr ? "" : text;
}
FAKE_EXPORT void fake_set_status(std::int32_t value) {
    status = value;
}
FAKE_EXPORT int fake_handed_out() {
    return handed_out;
}
FAKE_EXPORT int fake_freed() {
    return freed;
}
// "call(arg|arg)" of the most recent export call; valid until the next call.
FAKE_EXPORT const char* fake_last_call() {
    // Static, so the pointer outlives the return. After velto_trust_rename("ab", nullptr) it reads
    // "velto_trust_rename(ab|<null>)".
    static std::string text;
    std::lock_guard lock(mutex);
    text = last_call + "(" + last_args + ")";
    return text.c_str();
}

// The core's exports.
FAKE_EXPORT void velto_free(char* text) {
    if (text != nullptr) {
        ++freed;
        std::free(text);
    }
}
FAKE_EXPORT void velto_set_data_dir(const char* path) {
    // The export returns nothing, so the status set by the test is dropped here and only the
    // record matters.
    code("velto_set_data_dir", arg(path));
}
FAKE_EXPORT char* velto_identity(const char* name) {
    return reply("velto_identity", arg(name));
}
FAKE_EXPORT char* velto_serve_start(const char* name, const char* pin) {
    return reply("velto_serve_start", arg(name) + "|" + arg(pin));
}
FAKE_EXPORT char* velto_serve_status() {
    return reply("velto_serve_status", "");
}
FAKE_EXPORT std::int32_t velto_serve_stop() {
    return code("velto_serve_stop", "");
}
FAKE_EXPORT std::int32_t velto_serve_disconnect(const char* fp) {
    return code("velto_serve_disconnect", arg(fp));
}
FAKE_EXPORT char* velto_connect(const char* addr, const char* name, const char* pin) {
    return reply("velto_connect", arg(addr) + "|" + arg(name) + "|" + arg(pin));
}

FAKE_EXPORT char* velto_connect_legacy(const char* addr, const char* name, const char* pin) {
    return reply("velto_connect_legacy", arg(addr) + "|" + arg(name) + "|" + arg(pin));
}
FAKE_EXPORT std::int32_t velto_disconnect() {
    return code("velto_disconnect", "");
}
FAKE_EXPORT std::int32_t velto_session_state() {
    return code("velto_session_state", "");
}
FAKE_EXPORT std::int32_t velto_input(const char* event) {
    return code("velto_input", arg(event));
}
FAKE_EXPORT char* velto_discover(std::uint32_t ms) {
    return reply("velto_discover", std::to_string(ms));
}
FAKE_EXPORT char* velto_trust_list() {
    return reply("velto_trust_list", "");
}
FAKE_EXPORT std::int32_t velto_trust_remove(const char* fp) {
    return code("velto_trust_remove", arg(fp));
}
FAKE_EXPORT std::int32_t velto_trust_rename(const char* fp, const char* name) {
    return code("velto_trust_rename", arg(fp) + "|" + arg(name));
}
