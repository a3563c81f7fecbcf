#pragma once

#include "velto_core.h"

#include <cstdint>
#include <optional>
#include <string>

namespace velto::cli {

// libvelto_core.so loaded at run time, reached only through its exported C calls, each
// resolved by name. Stays loaded until the process ends: the core keeps process-wide state.
class CoreLibrary {
  public:
    // Loads the library from this program's own directory, else from wherever the dynamic
    // loader looks, and resolves every call the commands use. On failure `error` says why.
    static std::optional<CoreLibrary> load(std::string& error);

    // velto_set_data_dir.
    void set_data_dir(const std::string& path) const;

    // velto_identity: the result text as the core wrote it.
    std::string identity(const char* name) const;

    // velto_discover: the result text as the core wrote it.
    std::string discover(std::uint32_t milliseconds) const;

    // velto_trust_list: the result text as the core wrote it.
    std::string trust_list() const;

    // velto_trust_remove: the core's result code.
    int trust_remove(const std::string& fingerprint) const;

    // velto_trust_rename: the core's result code.
    int trust_rename(const std::string& fingerprint, const std::string& name) const;

    // velto_serve_start: the result text as the core wrote it.
    std::string serve_start(const std::string& name, const std::string& pin) const;

    // velto_serve_status: the result text as the core wrote it.
    std::string serve_status() const;

    // velto_serve_stop: the core's result code.
    int serve_stop() const;

    // velto_connect, or velto_connect_legacy when the person agreed to the older pairing: the
    // result text as the core wrote it.
    std::string connect(const std::string& address,
                        const std::string& name,
                        const std::string& pin,
                        bool legacy_pairing = false) const;

    // velto_disconnect: the core's result code.
    int disconnect() const;

    // velto_ping: the core's result code.
    int ping() const;

    // velto_input: the core's result code.
    int input(const std::string& event) const;

  private:
    CoreLibrary() = default;

    // Copies a result text and hands it back to the core.
    std::string take(char* text) const;

    decltype(&velto_set_data_dir) set_data_dir_ = nullptr;
    decltype(&velto_identity) identity_ = nullptr;
    decltype(&velto_free) free_ = nullptr;
    decltype(&velto_discover) discover_ = nullptr;
    decltype(&velto_trust_list) trust_list_ = nullptr;
    decltype(&velto_trust_remove) trust_remove_ = nullptr;
    decltype(&velto_trust_rename) trust_rename_ = nullptr;
    decltype(&velto_serve_start) serve_start_ = nullptr;
    decltype(&velto_serve_status) serve_status_ = nullptr;
    decltype(&velto_serve_stop) serve_stop_ = nullptr;
    decltype(&velto_connect) connect_ = nullptr;
    decltype(&velto_connect_legacy) connect_legacy_ = nullptr;
    decltype(&velto_disconnect) disconnect_ = nullptr;
    decltype(&velto_ping) ping_ = nullptr;
    decltype(&velto_input) input_ = nullptr;
};

} // namespace velto::cli
