#pragma once

#include "proto/input_event.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace velto {

// One element of the agent's user interface, as answered to a `UiQuery`.
struct UiNode {
    std::string id;
    std::string role;
    std::string title;
    std::optional<std::string> value;
    // x, y, width, height in screen pixels.
    std::array<std::int32_t, 4> rect{};
    bool enabled = false;
    bool operator==(const UiNode&) const = default;
};

// The messages of a session, one per frame on the session's stream.
namespace msg {

// First message of every session, from the controller.
struct Hello {
    std::string name;
    // Always "controller" from this system's controllers.
    std::string role;
    // Fingerprint of the controller's own certificate.
    std::string fp;
    bool operator==(const Hello&) const = default;
};
struct NeedPairing {
    bool operator==(const NeedPairing&) const = default;
};
struct Pair {
    std::string name;
    // The controller's pairing proof.
    std::string tag_c;
    bool operator==(const Pair&) const = default;
};
struct PairOk {
    // The agent's own fingerprint.
    std::string fp;
    // The agent's pairing proof.
    std::string tag_s;
    bool operator==(const PairOk&) const = default;
};
struct Ready {
    std::string name;
    std::string os;
    bool operator==(const Ready&) const = default;
};
struct Denied {
    // Shown to the controller's user unchanged.
    std::string reason;
    bool operator==(const Denied&) const = default;
};
// Its event's tag and members stand beside "m" in the same object.
struct Input {
    InputEvent event;
    bool operator==(const Input&) const = default;
};
struct UiQuery {
    std::optional<std::string> role;
    std::optional<std::string> title_substr;
    bool operator==(const UiQuery&) const = default;
};
struct UiTree {
    std::vector<UiNode> nodes;
    bool operator==(const UiTree&) const = default;
};
struct UiAction {
    std::string id;
    std::string action;
    std::optional<std::string> value;
    bool operator==(const UiAction&) const = default;
};
struct Ok {
    bool operator==(const Ok&) const = default;
};
struct Ping {
    bool operator==(const Ping&) const = default;
};
struct Pong {
    bool operator==(const Pong&) const = default;
};
// The PIN exchange on "velto/2", in this order: the controller's share, the agent's share with
// its confirmation tag, and the controller's tag once it has checked the agent's. Shares and
// tags are lower-case hex (64 and 128 digits).
struct PairStart {
    std::string name;
    std::string share;
    bool operator==(const PairStart&) const = default;
};
struct PairReply {
    std::string share;
    std::string tag;
    bool operator==(const PairReply&) const = default;
};
struct PairConfirm {
    std::string tag;
    bool operator==(const PairConfirm&) const = default;
};

} // namespace msg

// Variant order is the declaration order of the wire family (discriminant 0 to 15); it is
// never sent, the tag member "m" carries the name.
using ControlMsg = std::variant<msg::Hello,
                                msg::NeedPairing,
                                msg::Pair,
                                msg::PairOk,
                                msg::Ready,
                                msg::Denied,
                                msg::Input,
                                msg::UiQuery,
                                msg::UiTree,
                                msg::UiAction,
                                msg::Ok,
                                msg::Ping,
                                msg::Pong,
                                msg::PairStart,
                                msg::PairReply,
                                msg::PairConfirm>;

// Wire names of the variants, indexed by discriminant.
inline constexpr std::array<const char*, std::variant_size_v<ControlMsg>> control_msg_names = {
    "Hello",  "NeedPairing", "Pair", "PairOk", "Ready", "Denied",    "Input",     "UiQuery",
    "UiTree", "UiAction",    "Ok",   "Ping",   "Pong",  "PairStart", "PairReply", "PairConfirm"};

// The variant's wire name: "Hello", "NeedPairing", ...
inline const char* variant_name(const ControlMsg& message) {
    return control_msg_names[message.index()];
}

} // namespace velto
