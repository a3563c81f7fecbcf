// trust.json is a file anyone with access to the data directory may have edited: parsing it
// must never crash or throw, and whatever it accepts must be written and read back unchanged.
#include "trust/trust_store.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const velto::Result<velto::TrustStore> parsed = velto::TrustStore::parse(text);
    if (!parsed.ok()) {
        return 0;
    }
    const velto::Result<velto::TrustStore> again =
        velto::TrustStore::parse(velto::serialise(parsed.value()));
    if (!again.ok() || again.value() != parsed.value()) {
        std::abort();
    }
    return 0;
}
