/*
 * Types characters the layout lacks by rewriting the server's keyboard mapping for keycodes it
 * leaves empty. The constructor collects those keycodes once, and lend maps a keysym onto one of
 * them, checking the server's current mapping first because other clients can change it at any
 * time. The check and the change happen under one server grab. give_back undoes the loans under
 * the same check, and has to run while the connection still exists.
 */
#include "input/x11_keymap.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <thread>

namespace velto {
namespace {

bool is_modifier(const XModifierKeymap* modifiers, KeyCode keycode) {
    // The map holds 8 modifiers with max_keypermod slots each; unused slots are 0, which matches
    // no real keycode.
    const int count = 8 * modifiers->max_keypermod;
    return std::find(modifiers->modifiermap, modifiers->modifiermap + count, keycode) !=
           modifiers->modifiermap + count;
}

} // namespace

KeySym keysym_for(char32_t cp) {
    if ((cp >= 0x20 && cp <= 0x7e) || (cp >= 0xa0 && cp <= 0xff)) {
        return cp;
    }
    // The euro sign, U+20AC, gives 0x010020AC. Control characters would land here too, so
    // type_text handles or drops them beforehand.
    return 0x01000000 + cp;
}

SpareKeycodes::SpareKeycodes(X11Connection& x) : x_(x) {
    Display* display = x_.display();
    int min_keycode = 0;
    int max_keycode = 0;
    XDisplayKeycodes(display, &min_keycode, &max_keycode);
    int per_keycode = 0;
    KeySym* map = XGetKeyboardMapping(display, static_cast<KeyCode>(min_keycode),
                                      max_keycode - min_keycode + 1, &per_keycode);
    XModifierKeymap* modifiers = XGetModifierMapping(display);
    if (map != nullptr && modifiers != nullptr) {
        for (int keycode = min_keycode; keycode <= max_keycode; ++keycode) {
            // Rows lie end to end: with min_keycode 8 and 7 columns, keycode 10 starts at index
            // 14.
            const KeySym* row = map + (keycode - min_keycode) * per_keycode;
            const bool empty =
                std::all_of(row, row + per_keycode, [](KeySym k) { return k == NoSymbol; });
            // A keycode without keysyms can still act as a modifier, and pressing it would alter
            // the characters typed.
            if (empty && !is_modifier(modifiers, static_cast<KeyCode>(keycode))) {
                loans_.push_back(Loan{static_cast<KeyCode>(keycode)});
            }
        }
    }
    if (modifiers != nullptr) {
        XFreeModifiermap(modifiers);
    }
    if (map != nullptr) {
        XFree(map);
    }
}

KeyCode SpareKeycodes::lend(KeySym keysym) {
    for (Loan& loan : loans_) {
        // No wait is needed here, since the keycode keeps its meaning.
        if (loan.keysym == keysym) {
            loan.used = std::chrono::steady_clock::now();
            return loan.keycode;
        }
    }
    Display* display = x_.display();
    // Each failed pass drops one keycode from the pool, so the loop cannot run forever.
    while (!loans_.empty() && !x_.lost()) {
        // Keycodes never lent carry the clock's epoch as their time, so they go before any that
        // would need the delay.
        const auto oldest =
            std::min_element(loans_.begin(), loans_.end(),
                             [](const Loan& a, const Loan& b) { return a.used < b.used; });
        if (oldest->keysym != NoSymbol) {
            // Its last press must reach the server, and its clients, before the keycode
            // changes meaning.
            x_.sync();
            // A keycode last used 40 ms ago waits about 60 ms more.
            std::this_thread::sleep_until(oldest->used + reuse_delay);
        }
        // Grabbed, so another sink cannot take the same empty keycode between check and change.
        XGrabServer(display);
        int per_keycode = 0;
        const bool free = holds_only(oldest->keycode, oldest->keysym, &per_keycode);
        if (free) {
            set_all_columns(oldest->keycode, keysym, per_keycode);
        }
        XUngrabServer(display);
        if (free) {
            oldest->keysym = keysym;
            oldest->used = std::chrono::steady_clock::now();
            return oldest->keycode;
        }
        // Someone else mapped it since we looked (another sink, or a new layout): not ours.
        loans_.erase(oldest);
    }
    // tap_keycode sends nothing for 0, so the character is skipped.
    return 0;
}

void SpareKeycodes::give_back() {
    Display* display = x_.display();
    for (Loan& loan : loans_) {
        if (loan.keysym == NoSymbol) {
            continue;
        }
        XGrabServer(display);
        int per_keycode = 0;
        // A keycode remapped by someone else is left as it is, and only our record of the loan is
        // cleared.
        if (holds_only(loan.keycode, loan.keysym, &per_keycode)) {
            set_all_columns(loan.keycode, NoSymbol, per_keycode);
        }
        XUngrabServer(display);
        loan.keysym = NoSymbol;
    }
    x_.sync();
}

// True when the keycode gives `keysym` or nothing in every column (NoSymbol: it is empty).
// The server may keep fewer columns than were set and report the rest as NoSymbol.
bool SpareKeycodes::holds_only(KeyCode keycode, KeySym keysym, int* per_keycode) {
    KeySym* row = XGetKeyboardMapping(x_.display(), keycode, 1, per_keycode);
    if (row == nullptr) {
        return false;
    }
    const bool only = std::all_of(row, row + *per_keycode,
                                  [keysym](KeySym k) { return k == keysym || k == NoSymbol; });
    XFree(row);
    return only;
}

void SpareKeycodes::set_all_columns(KeyCode keycode, KeySym keysym, int per_keycode) {
    // With every column filled, the keysym comes out whatever shift level or group is active.
    std::vector<KeySym> row(static_cast<std::size_t>(per_keycode), keysym);
    XChangeKeyboardMapping(x_.display(), keycode, per_keycode, row.data(), 1);
}

} // namespace velto
