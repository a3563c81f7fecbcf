#pragma once

#include "input/synthesizer.h"

#include <string>
#include <vector>

namespace velto {

// Writes each call it receives as one line of text ("move 1 0", "scroll v 2", "key enter")
// into a log the test owns.
class RecordingSynthesizer final : public Synthesizer {
  public:
    explicit RecordingSynthesizer(std::vector<std::string>& log) : log_(log) {}

    void move_by(std::int32_t x, std::int32_t y) override;
    void press(MouseButton button) override;
    void release(MouseButton button) override;
    void click(MouseButton button) override;
    void scroll(ScrollAxis axis, std::int32_t lines) override;
    void type_text(std::string_view text) override;
    void click_key(NamedKey key) override;

  private:
    std::vector<std::string>& log_;
};

} // namespace velto
