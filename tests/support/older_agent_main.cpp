// An agent that speaks only the older pairing ("velto/1"), as agents of earlier releases do:
// scripts/screenshots.sh connects the desktop program to it to show the consent that pairing
// needs. It has a new identity at every start, keeps its trust file in DATA_DIR, sends input
// wherever the product's agent would (run it without DISPLAY for none), and serves until it
// is killed.
// Usage: velto-older-agent DATA_DIR NAME PIN PORT
#include "runtime/runtime.h"
#include "secure/agent_server.h"
#include "support/test_certs.h"
#include "tlsutil/tls_config.h"

#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>

int main(int argc, char** argv) {
    unsigned port = 0;
    const std::string_view portText = argc == 5 ? argv[4] : "";
    const auto parsed = std::from_chars(portText.data(), portText.data() + portText.size(), port);
    if (argc != 5 || parsed.ec != std::errc{} || parsed.ptr != portText.data() + portText.size() ||
        port == 0 || port > 65535) {
        std::fprintf(stderr, "usage: velto-older-agent DATA_DIR NAME PIN PORT\n");
        return 2;
    }
    using namespace velto;
    AgentOptions options;
    options.data_dir = argv[1];
    options.tls.alpn = {velto_alpn_v1};
    options.on_listening = [](std::uint16_t bound) {
        std::printf("listening on %u\n", static_cast<unsigned>(bound));
        std::fflush(stdout);
    };
    AgentConfig config{argv[2], "linux", argv[3], 1.8, static_cast<std::uint16_t>(port)};
    Runtime runtime{1};
    const Result<void> ended =
        runtime.block_on(run_agent(testing::fresh_identity(argv[2]), config, options));
    if (!ended) {
        std::fprintf(stderr, "velto-older-agent: %s\n", ended.error().message.c_str());
        return 1;
    }
    return 0;
}
