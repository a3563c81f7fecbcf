#include "cabi/result_text.h"

#include <cstdlib>
#include <cstring>

namespace velto {
namespace {

// Handed out when memory for a result text cannot be had: a result text is never null, and
// release_text knows not to free this one.
char out_of_memory_text[] = "null";

template <class Json> char* serialise(const Json& value) noexcept {
    try {
        // Invalid UTF-8 in a string throws here; so does running out of memory.
        return cstr(value.dump());
    } catch (...) {
        return cstr("null");
    }
}

} // namespace

char* cstr(std::string_view text) noexcept {
    if (text.find('\0') != std::string_view::npos) {
        text = "";
    }
    auto* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (copy == nullptr) {
        return out_of_memory_text;
    }
    std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    return copy;
}

char* json_text(const nlohmann::json& value) noexcept {
    return serialise(value);
}

char* json_text(const nlohmann::ordered_json& value) noexcept {
    return serialise(value);
}

nlohmann::json error_object(const Error& error) {
    return nlohmann::json{{"code", code_word(error.code)}, {"error", error.message}};
}

nlohmann::json failed(const Error& error) {
    auto object = error_object(error);
    object["ok"] = false;
    return object;
}

void release_text(char* text) noexcept {
    if (text != out_of_memory_text) {
        std::free(text);
    }
}

} // namespace velto
