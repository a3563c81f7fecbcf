// Every error result of every export carries a code from the one table in velto_core.h, and
// each way an export fails has its own code: a table of failures, each driven for real (files
// broken on disk, an agent on loopback, peers that misbehave). Each case runs in its own
// process, so the library's slots start empty.
#include "common/error_code.h"
#include "identity/identity.h"
#include "proto/framing.h"
#include "runtime/runtime.h"
#include "secure/pairing_limiter.h"
#include "support/quic_loopback.h"
#include "support/temp_dir.h"
#include "support/test_certs.h"
#include "tlsutil/tls_config.h"
#include "velto_core.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <netinet/in.h>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace velto {
namespace {

// The PIN start_agent sets; the wrong-PIN cases send 000000, so the two must stay different.
constexpr const char* agent_pin = "577215";
constexpr const char* agent_address = "127.0.0.1:45400";

nlohmann::json take(char* text) {
    // Parsing comes first, because velto_free releases the text. Input that is not JSON makes
    // parse throw, which GoogleTest reports as a failure of the case.
    auto parsed = nlohmann::json::parse(text);
    velto_free(text);
    return parsed;
}

// The code words of the header's table, read from the header itself.
std::set<std::string> documented_codes() {
    // VELTO_SOURCE_DIR must be set to the root of the source tree when the test starts.
    std::ifstream header(std::string(std::getenv("VELTO_SOURCE_DIR")) + "/core/cabi/velto_core.h");
    std::stringstream text;
    text << header.rdbuf();
    const std::string all = text.str();
    // The table is whatever stands between these two phrases. If the header's wording changes, the
    // throw below says so, where an empty set would blame each code in turn.
    const auto begin = all.find("Error codes:");
    const auto end = all.find("Codes are only ever added");
    if (begin == std::string::npos || end == std::string::npos) {
        throw std::runtime_error("the header's code table is missing");
    }
    std::set<std::string> codes;
    // A row is a comment line with the word three spaces after the star and at least two spaces
    // behind it: " *   bind  text" yields bind. A continuation line indented deeper does not
    // match, as a space is not in the word's character set.
    const std::regex row(R"(\n \*   ([a-z_]+)  )");
    const std::string table = all.substr(begin, end - begin);
    for (std::sregex_iterator it(table.begin(), table.end(), row), last; it != last; ++it) {
        codes.insert((*it)[1]);
    }
    return codes;
}

// Files and peers a case needs; only the parts a case touches are made.
class Scene {
  public:
    ~Scene() {
        // This body runs before the members are destroyed, so the connection and the service end
        // while their directories and the peer still exist.
        velto_disconnect();
        velto_serve_stop();
        unsetenv("VELTO_IDLE_TIMEOUT_MS");
    }

    void use_controller_dir() { velto_set_data_dir(controller_dir.path().c_str()); }

    void start_agent() {
        // Agent and controller live in one process and share the library's single data directory
        // setting. The service is started on the agent's directory, then the setting moves on, so
        // that a later connect uses the controller's identity and trust file.
        velto_set_data_dir(agent_dir.path().c_str());
        const auto started = take(velto_serve_start("агент", agent_pin));
        if (started["ok"] != true) {
            throw std::runtime_error(started.dump());
        }
        use_controller_dir();
    }

    // A null pin means that the user gave none.
    nlohmann::json connect(const std::string& address, const char* pin) {
        return take(velto_connect(address.c_str(), "пульт", pin));
    }

    // Writes `text` over a file of a data directory, making its directories first.
    static void write(const std::filesystem::path& path, const std::string& text) {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << text;
    }

    // A QUIC server on loopback that speaks TLS with `alpn` and answers a controller's first
    // message with `answer`: a peer that is not quite an agent.
    std::string start_peer(const std::string& alpn, ControlMsg answer) {
        auto config =
            quic_server_config(testing::fresh_identity("peer"), TlsOptions{.alpn = {alpn}});
        if (!config) {
            throw std::runtime_error(config.error().message);
        }
        peer.emplace(std::move(config.value()));
        // answer_once keeps a reference to the server inside peer, so peer must outlive it; the
        // answer is moved into the coroutine, because start_peer returns without waiting for it to
        // be sent.
        peer->runtime.spawn(answer_once(*peer->server, std::move(answer)));
        return "127.0.0.1:" + std::to_string(peer->server->port());
    }

    testing::TempDir agent_dir;
    testing::TempDir controller_dir;
    std::optional<testing::QuicLoopback> peer;

  private:
    static asio::awaitable<void> answer_once(QuicServerEndpoint& server, ControlMsg answer) {
        // Serves one connection and then ends. The accepted connection is a local of the
        // coroutine, so waiting for the close at the end keeps it in place until the controller is
        // done with the answer.
        auto accepted = co_await server.accept();
        // With a protocol name the controller does not offer, the handshake fails and the
        // coroutine ends here without an answer.
        if (!accepted || !co_await accepted.value()->wait_established()) {
            co_return;
        }
        auto stream = co_await accepted.value()->accept_stream();
        if (!stream || !co_await read_msg(*stream.value())) {
            co_return;
        }
        (void)co_await write_msg(*stream.value(), answer);
        (void)co_await accepted.value()->wait_closed();
    }
};

// A UDP socket holding a port on every IPv4 address, as another program would.
class HeldPort {
  public:
    explicit HeldPort(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        // Zero-initialising leaves the address at INADDR_ANY, which covers every IPv4 address of
        // the host, loopback too.
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(port);
        // QUIC runs over UDP, so a datagram socket bound without address reuse is enough to make
        // the service's own bind fail.
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            throw std::runtime_error("cannot hold UDP port " + std::to_string(port));
        }
    }
    ~HeldPort() { ::close(fd_); }
    HeldPort(const HeldPort&) = delete;
    HeldPort& operator=(const HeldPort&) = delete;

  private:
    int fd_;
};

// True when this namespace has a route to `address`: then the unreachable case must not run,
// as its packet would leave loopback. Asking the kernel sends nothing.
bool routed(const char* address) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(45400);
    ::inet_pton(AF_INET, address, &to.sin_addr);
    // Connecting a datagram socket makes the kernel choose a route and fails when there is none.
    const bool has_route = ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    ::close(fd);
    return has_route;
}

// From a block reserved for documentation, so no real host should answer to it.
constexpr const char* unrouted_address = "192.0.2.1";

struct FailureCase {
    const char* label;
    std::string code;
    // Drives one export into the failure and returns its result text, parsed.
    std::function<nlohmann::json(Scene&)> fail;
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.label;
}

class ErrorCodesTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(ErrorCodesTest, FailureCarriesItsOwnDocumentedCodeBesideTheMessage) {
    const FailureCase& c = GetParam();
    if (c.code == "unreachable" && routed(unrouted_address)) {
        GTEST_SKIP() << "this namespace routes beyond loopback: run through scripts/sandbox.sh";
    }
    Scene scene;
    const nlohmann::json result = c.fail(scene);
    // The object check has to come first: value throws on anything else, for instance on the array
    // a successful trust list returns.
    ASSERT_TRUE(result.is_object()) << result.dump();
    EXPECT_EQ(result.value("code", ""), c.code) << result.dump();
    EXPECT_TRUE(result.contains("error") && result["error"].is_string()) << result.dump();
    if (result.contains("ok")) {
        EXPECT_EQ(result["ok"], false);
    }
    EXPECT_TRUE(documented_codes().contains(c.code)) << c.code << " is not in velto_core.h";
}

INSTANTIATE_TEST_SUITE_P(
    Table,
    ErrorCodesTest,
    ::testing::Values(
        FailureCase{"identity_damaged_certificate", "identity",
                    [](Scene& s) {
                        s.use_controller_dir();
                        Scene::write(s.controller_dir / "identity/cert.pem", "broken");
                        Scene::write(s.controller_dir / "identity/key.pem", "broken");
                        return take(velto_identity(nullptr));
                    }},
        FailureCase{"serve_start_damaged_identity", "identity",
                    [](Scene& s) {
                        Scene::write(s.agent_dir / "identity/cert.pem", "broken");
                        Scene::write(s.agent_dir / "identity/key.pem", "broken");
                        velto_set_data_dir(s.agent_dir.path().c_str());
                        return take(velto_serve_start("агент", agent_pin));
                    }},
        FailureCase{"serve_start_port_taken", "bind",
                    [](Scene& s) {
                        // held lives until the start's result has been parsed, so the port is
                        // taken during the whole call.
                        HeldPort held(45400);
                        velto_set_data_dir(s.agent_dir.path().c_str());
                        return take(velto_serve_start("агент", agent_pin));
                    }},
        FailureCase{"trust_list_damaged_file", "trust_file",
                    [](Scene& s) {
                        s.use_controller_dir();
                        Scene::write(s.controller_dir / "trust.json", "{");
                        return take(velto_trust_list());
                    }},
        FailureCase{"connect_bad_address", "bad_address",
                    [](Scene& s) {
                        return s.connect("kitchen:45400", nullptr);
                    }},
        FailureCase{"connect_damaged_identity", "identity",
                    [](Scene& s) {
                        s.use_controller_dir();
                        Scene::write(s.controller_dir / "identity/cert.pem", "broken");
                        Scene::write(s.controller_dir / "identity/key.pem", "broken");
                        return s.connect(agent_address, nullptr);
                    }},
        FailureCase{"connect_damaged_trust_file", "trust_file",
                    [](Scene& s) {
                        s.start_agent();
                        // Valid JSON of the wrong shape, an array in place of an object. It goes
                        // into the controller's directory after the agent has started from its
                        // own, so the agent is not affected.
                        Scene::write(s.controller_dir / "trust.json", "[]");
                        return s.connect(agent_address, agent_pin);
                    }},
        FailureCase{"connect_nobody_answers", "timeout",
                    [](Scene& s) {
                        // Nobody listens on the port, so the idle timeout ends the attempt; 300
                        // milliseconds keep the case short.
                        setenv("VELTO_IDLE_TIMEOUT_MS", "300", 1);
                        s.use_controller_dir();
                        return s.connect(agent_address, nullptr);
                    }},
        FailureCase{"connect_no_route", "unreachable",
                    [](Scene& s) {
                        s.use_controller_dir();
                        return s.connect(std::string(unrouted_address) + ":45400", nullptr);
                    }},
        FailureCase{"connect_other_protocol", "tls",
                    [](Scene& s) {
                        // The peer accepts other/1 alone, so the two sides share no application
                        // protocol and the failure falls within the handshake.
                        const auto address = s.start_peer("other/1", msg::Pong{});
                        s.use_controller_dir();
                        return s.connect(address, nullptr);
                    }},
        FailureCase{"connect_peer_answers_nonsense", "protocol",
                    [](Scene& s) {
                        // Here the handshake succeeds, and a well-formed message that is no reply
                        // to a first message makes the failure one of protocol.
                        const auto address = s.start_peer(velto_alpn_v2, msg::Pong{});
                        s.use_controller_dir();
                        return s.connect(address, nullptr);
                    }},
        FailureCase{"connect_agent_refuses", "refused",
                    [](Scene& s) {
                        const auto address = s.start_peer(velto_alpn_v2, msg::Denied{"занят"});
                        s.use_controller_dir();
                        return s.connect(address, nullptr);
                    }},
        FailureCase{"connect_without_pin", "pin_required",
                    [](Scene& s) {
                        s.start_agent();
                        return s.connect(agent_address, nullptr);
                    }},
        FailureCase{"connect_wrong_pin", "pin_wrong",
                    [](Scene& s) {
                        s.start_agent();
                        return s.connect(agent_address, "000000");
                    }},
        FailureCase{"connect_during_lockout", "locked_out",
                    [](Scene& s) {
                        s.start_agent();
                        // The wrong PIN uses up the allowed failures, then the right one is sent:
                        // a refusal now can come from the lockout and not from the PIN.
                        for (int i = 0; i < PairingLimiter::max_failures; ++i) {
                            s.connect(agent_address, "000000");
                        }
                        return s.connect(agent_address, agent_pin);
                    }},
        FailureCase{"connect_older_agent_without_consent", "legacy_pairing",
                    [](Scene& s) {
                        // The peer speaks the older protocol and asks for pairing. A PIN is given,
                        // yet this call carries no consent to legacy pairing, so the connect must
                        // stop with its own code.
                        const auto address = s.start_peer(velto_alpn_v1, msg::NeedPairing{});
                        s.use_controller_dir();
                        return s.connect(address, agent_pin);
                    }},
        FailureCase{"connect_agent_forgotten_here", "agent_unverified",
                    [](Scene& s) {
                        s.start_agent();
                        s.connect(agent_address, agent_pin);
                        velto_disconnect();
                        // The first connect paired the two sides; here just the controller's
                        // record is wiped. The agent still knows the controller and asks for no
                        // PIN, which leaves the controller with an agent it cannot verify.
                        Scene::write(s.controller_dir / "trust.json", R"({"peers":{}})");
                        return s.connect(agent_address, nullptr);
                    }}),
    [](const auto& info) { return std::string(info.param.label); });

// Every kind of failure the core knows reaches callers as a word of the header's table (the
// compiler's switch warnings keep code_word complete).
TEST(ErrorCodeWordsTest, EveryCodeOfTheCoreIsDocumented) {
    const auto documented = documented_codes();
    // The loop counts through numbers and not enumerators, so a value without one must yield a
    // documented word as well.
    for (int code = 0; code < 64; ++code) {
        const std::string word(code_word(static_cast<ErrorCode>(code)));
        EXPECT_TRUE(documented.contains(word)) << word;
    }
}

} // namespace
} // namespace velto
