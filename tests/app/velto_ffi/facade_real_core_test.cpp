// The facade over the real core library built beside the tests.
#include "facade_calls.h"
#include "support/host_name.h"
#include "support/temp_dir.h"
#include "velto_ffi/velto.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

#include <memory>

namespace velto::app {
namespace {

// Each test gets its own temporary data directory and a facade bound to the library in
// REAL_CORE_DIR, so no identity or trusted peer carries over between tests.
class FacadeRealCoreTest : public ::testing::Test {
  protected:
    // The data directory is set before any test body runs, so the calls that follow work on the
    // temporary one.
    FacadeRealCoreTest() : core(std::make_shared<CoreBinding>(QStringLiteral(REAL_CORE_DIR))) {
        core.setDataDir(QString::fromStdString(dataDir.path().string()));
    }
    // Runs before the members are destroyed, so a service left on by a failed test is stopped
    // while its data directory still exists.
    ~FacadeRealCoreTest() override { errorNow(core, kStop); }

    // Declared before `core` so that it is destroyed after it.
    velto::testing::TempDir dataDir;
    Velto core;
};

TEST_F(FacadeRealCoreTest, IdentityIsNamedAfterTheHost) {
    const QJsonObject identity = identityNow(core);
    EXPECT_EQ(identity.value("name").toString().toStdString(), velto::testing::system_host_name());
    EXPECT_EQ(identity.value("fingerprint").toString().size(), 64);
    EXPECT_EQ(identity.value("os").toString(), "linux");
}

TEST_F(FacadeRealCoreTest, ServiceStartsReportsAndStops) {
    const QJsonObject started = serveStartNow(core, QStringLiteral("Студия"));
    ASSERT_TRUE(started.value("ok").toBool()) << started.value("error").toString().toStdString();
    const QString pin = started.value("pin").toString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{6}$")).match(pin).hasMatch());

    const QJsonObject status = serveStatusNow(core);
    EXPECT_TRUE(status.value("running").toBool());
    EXPECT_EQ(status.value("pin").toString(), pin);
    // A missing member would read as undefined, for which isNull() is false: the status must carry
    // an explicit null while nobody is connected.
    EXPECT_TRUE(status.value("peer").isNull());

    EXPECT_EQ(errorNow(core, kStop), std::nullopt);
    EXPECT_FALSE(serveStatusNow(core).value("running").toBool());
    // Nothing left to stop is no failure.
    EXPECT_EQ(errorNow(core, kStop), std::nullopt);
}

TEST_F(FacadeRealCoreTest, FreshDataDirectoryTrustsNobody) {
    const TrustListing trusted = trustListNow(core);
    EXPECT_TRUE(trusted.peers.isEmpty());
    EXPECT_EQ(trusted.error, std::nullopt);
    EXPECT_EQ(errorNow(core, kRemove), std::nullopt);
    // Without a session, sending a key and asking for the state both answer -2.
    EXPECT_EQ(core.key(QStringLiteral("enter")), -2);
    EXPECT_EQ(core.sessionState(), -2);
    // Nobody to disconnect, no service: nothing to report.
    EXPECT_EQ(errorNow(core, kServeDisconnect), std::nullopt);
    EXPECT_EQ(core.key(QStringLiteral("")), -2);
}

} // namespace
} // namespace velto::app
