// Identity files come from disk and may hold anything: decoding a PEM block and classifying
// the key inside must neither crash nor lose bytes on the way back out.
#include "identity/key_format.h"
#include "identity/pem.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto der = velto::pem_to_der(text, "PRIVATE KEY");
    if (!der) {
        return 0;
    }
    (void)velto::classify_private_key(*der);
    if (velto::pem_to_der(velto::der_to_pem(*der, "PRIVATE KEY"), "PRIVATE KEY") != der) {
        std::abort();
    }
    return 0;
}
