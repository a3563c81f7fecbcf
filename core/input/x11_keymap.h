#pragma once

#include "input/x11_connection.h"

#include <X11/X.h>

#include <chrono>
#include <vector>

namespace velto {

// The keysym that types code point `cp`: Latin-1 characters have keysyms equal to their code
// point; every other character uses the Unicode keysym 0x01000000 + code point.
KeySym keysym_for(char32_t cp);

// Keycodes that the keyboard layout leaves empty, lent to the keysyms being typed so any
// character can be typed whatever the layout. A receiving client looks a keycode up when it
// processes the event, against the mapping of that moment, so a lent keycode must not change
// right after its press: it keeps its keysym until the pool runs out, then the least recently
// used one is lent again (no sooner than `reuse_delay` after its last press, time for clients
// to catch up), and give_back empties them all when the sink is released.
class SpareKeycodes {
  public:
    static constexpr std::chrono::milliseconds reuse_delay{100};

    explicit SpareKeycodes(X11Connection& x);

    // A keycode whose every column is `keysym`, lending one if needed; 0 when none is free.
    KeyCode lend(KeySym keysym);

    // Empties every lent keycode that still holds the keysym we gave it.
    void give_back();

  private:
    struct Loan {
        KeyCode keycode;
        // What we mapped it to; NoSymbol while not lent.
        KeySym keysym = NoSymbol;
        // Last press; picks the least recently used loan and holds back its reuse.
        std::chrono::steady_clock::time_point used{};
    };

    bool holds_only(KeyCode keycode, KeySym keysym, int* per_keycode);
    void set_all_columns(KeyCode keycode, KeySym keysym, int per_keycode);

    X11Connection& x_;
    std::vector<Loan> loans_;
};

} // namespace velto
