// The calls about this device: where its files live and who it is.
#include "cabi/boundary.h"
#include "cabi/result_text.h"
#include "common/host.h"
#include "identity/data_dir.h"
#include "identity/identity.h"
#include "velto_core.h"

namespace velto {
namespace {

// The certificate subject when this call is the first to create the identity.
constexpr const char* controller_subject = "velto-controller";

char* identity_text(const char* name_argument) {
    const std::string given = argument_text(name_argument);
    const std::string name = given.empty() ? host_name() : given;
    const auto identity = load_or_create(controller_subject);
    if (!identity) {
        return json_text(error_object(identity.error()));
    }
    return json_text(nlohmann::ordered_json::object(
        {{"fingerprint", identity.value().fingerprint}, {"name", name}, {"os", os_name()}}));
}

} // namespace
} // namespace velto

extern "C" VELTO_EXPORT void velto_set_data_dir(const char* path) {
    velto::guarded(
        [path] {
            if (auto text = velto::argument_text(path); !text.empty()) {
                velto::set_data_dir(text);
            }
        },
        [] {});
}

extern "C" VELTO_EXPORT char* velto_identity(const char* name) {
    return velto::guarded([name] { return velto::identity_text(name); },
                          [] { return velto::cstr("null"); });
}
