/*
 * Opens the core's shared library at run time and turns its C calls into methods that take and
 * return C++ strings. load is the only way to get a CoreLibrary: it opens the library, then looks
 * up each function pointer, and returns an object only when all were found, so the methods call
 * through their pointers without checking them. Calls that yield text pass the result through
 * take, which copies it and gives the original back to the core; the others return the core's
 * result code or nothing.
 */
#include "core_library.h"

#include <dlfcn.h>
#include <filesystem>
#include <system_error>

namespace velto::cli {
namespace {

constexpr const char* library_file = "libvelto_core.so";

// The library shipped beside this program, found through /proc/self/exe so that neither the
// working directory nor the program's name on the command line matters.
std::filesystem::path beside_this_program() {
    // With an error code, read_symlink reports a failure by setting ec instead of throwing; the
    // empty path then tells open_library to skip this place.
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : self.parent_path() / library_file;
}

// Tries two places in order and returns the first handle that opens. Error is written only when
// both fail.
void* open_library(std::string& error) {
    if (const auto beside = beside_this_program(); !beside.empty()) {
        if (void* handle = ::dlopen(beside.c_str(), RTLD_NOW | RTLD_LOCAL)) {
            return handle;
        }
    }
    // A name without a slash makes dlopen search the loader's own paths, while the full path above
    // names one exact file. The reason read below belongs to this second attempt.
    if (void* handle = ::dlopen(library_file, RTLD_NOW | RTLD_LOCAL)) {
        return handle;
    }
    const char* reason = ::dlerror();
    error = std::string("cannot load ") + library_file + ": " + (reason ? reason : "unknown");
    return nullptr;
}

// Function is deduced from the pointer member passed as out, so the symbol is cast to the type
// declared for that member.
template <class Function>
bool resolve(void* handle, const char* name, Function& out, std::string& error) {
    out = reinterpret_cast<Function>(::dlsym(handle, name));
    if (out == nullptr) {
        error = std::string(library_file) + " has no call " + name;
    }
    return out != nullptr;
}

} // namespace

std::optional<CoreLibrary> CoreLibrary::load(std::string& error) {
    void* handle = open_library(error);
    if (handle == nullptr) {
        return std::nullopt;
    }
    CoreLibrary core;
    // The chain stops at the first name that is not found, so error names that one call.
    if (!resolve(handle, "velto_set_data_dir", core.set_data_dir_, error) ||
        !resolve(handle, "velto_identity", core.identity_, error) ||
        !resolve(handle, "velto_free", core.free_, error) ||
        !resolve(handle, "velto_discover", core.discover_, error) ||
        !resolve(handle, "velto_trust_list", core.trust_list_, error) ||
        !resolve(handle, "velto_trust_remove", core.trust_remove_, error) ||
        !resolve(handle, "velto_trust_rename", core.trust_rename_, error) ||
        !resolve(handle, "velto_serve_start", core.serve_start_, error) ||
        !resolve(handle, "velto_serve_status", core.serve_status_, error) ||
        !resolve(handle, "velto_serve_stop", core.serve_stop_, error) ||
        !resolve(handle, "velto_connect", core.connect_, error) ||
        !resolve(handle, "velto_connect_legacy", core.connect_legacy_, error) ||
        !resolve(handle, "velto_disconnect", core.disconnect_, error) ||
        !resolve(handle, "velto_ping", core.ping_, error) ||
        !resolve(handle, "velto_input", core.input_, error)) {
        return std::nullopt;
    }
    return core;
}

void CoreLibrary::set_data_dir(const std::string& path) const {
    set_data_dir_(path.c_str());
}

std::string CoreLibrary::identity(const char* name) const {
    return take(identity_(name));
}

std::string CoreLibrary::discover(std::uint32_t milliseconds) const {
    return take(discover_(milliseconds));
}

std::string CoreLibrary::trust_list() const {
    return take(trust_list_());
}

int CoreLibrary::trust_remove(const std::string& fingerprint) const {
    return trust_remove_(fingerprint.c_str());
}

int CoreLibrary::trust_rename(const std::string& fingerprint, const std::string& name) const {
    return trust_rename_(fingerprint.c_str(), name.c_str());
}

std::string CoreLibrary::serve_start(const std::string& name, const std::string& pin) const {
    return take(serve_start_(name.c_str(), pin.c_str()));
}

std::string CoreLibrary::serve_status() const {
    return take(serve_status_());
}

int CoreLibrary::serve_stop() const {
    return serve_stop_();
}

std::string CoreLibrary::connect(const std::string& address,
                                 const std::string& name,
                                 const std::string& pin,
                                 bool legacy_pairing) const {
    // Both pointers have the same type, so one call serves either pairing.
    const auto call = legacy_pairing ? connect_legacy_ : connect_;
    return take(call(address.c_str(), name.c_str(), pin.c_str()));
}

int CoreLibrary::disconnect() const {
    return disconnect_();
}

int CoreLibrary::ping() const {
    return ping_();
}

int CoreLibrary::input(const std::string& event) const {
    return input_(event.c_str());
}

// The text belongs to the core and must go back through velto_free, not this program's own free or
// delete. The copy has to come first, because text may not be read afterwards. A null result
// becomes an empty string.
std::string CoreLibrary::take(char* text) const {
    std::string copy = text == nullptr ? "" : text;
    free_(text);
    return copy;
}

} // namespace velto::cli
