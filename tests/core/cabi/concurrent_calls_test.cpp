// First calls from several threads at once on a fresh data directory, as the desktop program's
// identity read, a connect and the agent service can make them.
#include "support/temp_dir.h"
#include "velto_core.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace velto {
namespace {

// Every result must be a JSON document, whatever the race made of the call.
nlohmann::json take(char* text) {
    EXPECT_NE(text, nullptr);
    const std::string copy = text == nullptr ? "null" : text;
    velto_free(text);
    auto parsed = nlohmann::json::parse(copy, nullptr, false);
    EXPECT_FALSE(parsed.is_discarded()) << copy;
    return parsed;
}

TEST(ConcurrentCallsTest, FirstCallsFromSeveralThreadsMakeOneConsistentIdentity) {
    // A connect that races the service's stop must give up within a test's patience.
    setenv("VELTO_IDLE_TIMEOUT_MS", "1500", 1);
    testing::TempDir dir;
    velto_set_data_dir(dir.path().c_str());

    std::mutex mutex;
    std::set<std::string> fingerprints;
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&] {
            const auto identity = take(velto_identity(nullptr));
            std::lock_guard lock(mutex);
            fingerprints.insert(identity.value("fingerprint", identity.dump()));
        });
    }
    threads.emplace_back([&] {
        const auto started = take(velto_serve_start("агент", "246813"));
        if (started.value("ok", false)) {
            std::lock_guard lock(mutex);
            fingerprints.insert(started.value("fingerprint", started.dump()));
        }
        take(velto_serve_status());
        velto_serve_stop();
    });
    threads.emplace_back([] { take(velto_connect("127.0.0.1:45400", "пульт", "000000")); });
    threads.emplace_back([] { take(velto_trust_list()); });
    for (auto& thread : threads) {
        thread.join();
    }
    velto_disconnect();

    ASSERT_EQ(fingerprints.size(), 1u) << *fingerprints.begin();
    // What is on disk is one certificate with its own key: reading it again gives the same.
    EXPECT_EQ(take(velto_identity(nullptr)).value("fingerprint", ""), *fingerprints.begin());
}

} // namespace
} // namespace velto
