#pragma once

#include "common/result.h"

#include <nlohmann/json.hpp>

#include <string_view>

namespace velto {

// Copies text into a new result text (NUL appended) that release_text takes back. A text
// holding a NUL byte itself gives the empty string instead, so a reader never sees a
// truncated result. Never null, never throws.
char* cstr(std::string_view text) noexcept;

// A result object built member by member: compact JSON, members in byte order of their
// names, non-ASCII written as UTF-8. When serialisation fails the text is `null`.
char* json_text(const nlohmann::json& value) noexcept;

// The same for fixed records, whose members keep the order they were added in.
char* json_text(const nlohmann::ordered_json& value) noexcept;

// A failure as result members: {"code":"<code word>","error":"<message>"}.
nlohmann::json error_object(const Error& error);

// The same with "ok": false, for results that report success in `ok`.
nlohmann::json failed(const Error& error);

// Takes back a result text made by cstr or json_text; null is ignored.
void release_text(char* text) noexcept;

} // namespace velto
