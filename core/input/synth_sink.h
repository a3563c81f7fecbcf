#pragma once

#include "input/input_sink.h"
#include "input/synthesizer.h"

#include <set>

namespace velto {

// Turns input events into synthetic pointer and keyboard input through a Synthesizer.
// Released, it lets go of the buttons its controller pressed and never released, so a session
// that ends mid-drag does not leave the person's own mouse dragging.
class SynthSink final : public InputSink {
  public:
    SynthSink(std::unique_ptr<Synthesizer> synth, double sens);
    ~SynthSink() override;
    SynthSink(const SynthSink&) = delete;
    SynthSink& operator=(const SynthSink&) = delete;

    void apply(const InputEvent& event) override;
    // Everything but text, whose typing may remap keys, when the facility allows it.
    bool applies_anywhere(const InputEvent& event) const override;

    double frac_x() const { return frac_x_; }
    double frac_y() const { return frac_y_; }

  private:
    void perform(const event::Move& e);
    void perform(const event::Click& e);
    void perform(const event::Down& e);
    void perform(const event::Up& e);
    void perform(const event::Scroll& e);
    void perform(const event::Text& e);
    void perform(const event::Key& e);

    // The facility's connection; closed when the sink is released.
    std::unique_ptr<Synthesizer> synth_;
    // Factor applied to pointer moves and scrolling.
    double sens_;
    // Sub-pixel motion not yet applied, carried into the next move so slow finger motion
    // still moves the pointer.
    double frac_x_ = 0;
    double frac_y_ = 0;
    // Buttons pressed by `Down` and not yet released by `Up` or `Click`. Keys need no such
    // record: every key event is a press and its release.
    std::set<MouseButton> held_;
};

} // namespace velto
