#include "discovery/msg.h"

#include <nlohmann/json.hpp>

#include <limits>

namespace velto {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

ordered_json device_json(const DeviceInfo& info) {
    ordered_json out = ordered_json::object();
    out["id"] = info.id;
    out["name"] = info.name;
    out["os"] = info.os;
    out["role"] = info.role;
    out["caps"] = info.caps;
    out["control_port"] = info.control_port;
    return out;
}

template <class Variant>
ordered_json
message_json(const char* tag, const Variant& m, const char* device_key, const DeviceInfo& device) {
    ordered_json out = ordered_json::object();
    out["t"] = tag;
    out["magic"] = m.magic;
    out["ver"] = m.ver;
    out[device_key] = device_json(device);
    return out;
}

ordered_json to_json(const msg::Probe& m) {
    return message_json("Probe", m, "from", m.from);
}
ordered_json to_json(const msg::Response& m) {
    return message_json("Response", m, "device", m.device);
}
ordered_json to_json(const msg::Announce& m) {
    return message_json("Announce", m, "device", m.device);
}

// Typed member readers: each yields nothing when the member is missing or of another type.
const json* member(const json& object, const char* key) {
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

bool read_text(const json& object, const char* key, std::string& out) {
    const json* value = member(object, key);
    if (value == nullptr || !value->is_string()) {
        return false;
    }
    out = value->get_ref<const std::string&>();
    return true;
}

template <class Unsigned> bool read_unsigned(const json& object, const char* key, Unsigned& out) {
    const json* value = member(object, key);
    // Non-negative integers parse as unsigned; negatives and fractions are another type.
    if (value == nullptr || !value->is_number_unsigned()) {
        return false;
    }
    const auto number = value->get<json::number_unsigned_t>();
    if (number > std::numeric_limits<Unsigned>::max()) {
        return false;
    }
    out = static_cast<Unsigned>(number);
    return true;
}

bool read_texts(const json& object, const char* key, std::vector<std::string>& out) {
    const json* value = member(object, key);
    if (value == nullptr || !value->is_array()) {
        return false;
    }
    out.clear();
    for (const json& item : *value) {
        if (!item.is_string()) {
            return false;
        }
        out.push_back(item.get_ref<const std::string&>());
    }
    return true;
}

bool read_device(const json& object, const char* key, DeviceInfo& out) {
    const json* value = member(object, key);
    return value != nullptr && value->is_object() && read_text(*value, "id", out.id) &&
           read_text(*value, "name", out.name) && read_text(*value, "os", out.os) &&
           read_text(*value, "role", out.role) && read_texts(*value, "caps", out.caps) &&
           read_unsigned(*value, "control_port", out.control_port);
}

template <class Variant>
std::optional<Msg>
read_variant(const json& object, const char* device_key, DeviceInfo Variant::*device) {
    Variant m;
    if (!read_text(object, "magic", m.magic) || !read_unsigned(object, "ver", m.ver) ||
        !read_device(object, device_key, m.*device)) {
        return std::nullopt;
    }
    return Msg{std::move(m)};
}

std::optional<Msg> from_json(const json& object) {
    std::string tag;
    if (!object.is_object() || !read_text(object, "t", tag)) {
        return std::nullopt;
    }
    if (tag == "Probe") {
        return read_variant(object, "from", &msg::Probe::from);
    }
    if (tag == "Response") {
        return read_variant(object, "device", &msg::Response::device);
    }
    if (tag == "Announce") {
        return read_variant(object, "device", &msg::Announce::device);
    }
    return std::nullopt;
}

} // namespace

std::string encode_msg(const Msg& message) {
    try {
        const ordered_json out = std::visit([](const auto& m) { return to_json(m); }, message);
        // Texts built here are valid UTF-8; should one not be, it is repaired, never refused.
        return out.dump(-1, ' ', false, json::error_handler_t::replace);
    } catch (...) {
        return {};
    }
}

std::optional<Msg> decode_msg(std::string_view datagram) {
    // No JSON text holds a raw NUL, and the parser would take one for the end of its input.
    if (datagram.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    try {
        // Strict parsing: one value, then only JSON white space until the end; no comments.
        const json parsed =
            json::parse(datagram.begin(), datagram.end(), nullptr, /*allow_exceptions=*/false);
        if (parsed.is_discarded()) {
            return std::nullopt;
        }
        return from_json(parsed);
    } catch (...) {
        return std::nullopt;
    }
}

bool has_magic(const Msg& message) {
    return std::visit([](const auto& m) { return m.magic == discovery_magic; }, message);
}

} // namespace velto
