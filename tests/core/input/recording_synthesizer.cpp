/*
 * Turns each synthesizer call into one line of text appended to the log the caller supplied, so a
 * test can compare a whole call sequence as strings. The word() overloads spell buttons and keys.
 * Lines keep the order of the calls.
 */
#include "recording_synthesizer.h"

namespace velto {
namespace {

std::string word(MouseButton button) {
    switch (button) {
    case MouseButton::left:
        return "left";
    case MouseButton::middle:
        return "middle";
    case MouseButton::right:
        return "right";
    }
    return "?";
}

std::string word(NamedKey key) {
    // Indexed by the enumerator's numeric value, so this list must stay in the declaration order
    // of NamedKey, and a new key needs its word at the same position.
    static constexpr const char* words[] = {"up",        "down",           "left", "right",
                                            "enter",     "escape",         "tab",  "space",
                                            "backspace", "forward_delete", "home", "end"};
    return words[static_cast<int>(key)];
}

} // namespace

void RecordingSynthesizer::move_by(std::int32_t x, std::int32_t y) {
    log_.push_back("move " + std::to_string(x) + " " + std::to_string(y));
}
void RecordingSynthesizer::press(MouseButton button) {
    log_.push_back("press " + word(button));
}
void RecordingSynthesizer::release(MouseButton button) {
    log_.push_back("release " + word(button));
}
void RecordingSynthesizer::click(MouseButton button) {
    log_.push_back("click " + word(button));
}
void RecordingSynthesizer::scroll(ScrollAxis axis, std::int32_t lines) {
    // The sign stays in the number: -2 vertical lines become "scroll v -2".
    log_.push_back(std::string(axis == ScrollAxis::vertical ? "scroll v " : "scroll h ") +
                   std::to_string(lines));
}
void RecordingSynthesizer::type_text(std::string_view text) {
    log_.push_back("text " + std::string(text));
}
void RecordingSynthesizer::click_key(NamedKey key) {
    log_.push_back("key " + word(key));
}

} // namespace velto
