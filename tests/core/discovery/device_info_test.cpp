/*
 * Pins the device id and the way DeviceInfo::create fills in a device. The id is a function of
 * name and role alone, so the expected values are fixed strings; a change to any of them means
 * that devices would get different ids than before.
 */
#include "common/host.h"
#include "discovery/device_info.h"

#include <gtest/gtest.h>

namespace velto {
namespace {

struct IdCase {
    const char* label;
    std::string name;
    std::string role;
    std::string expected;
};

void PrintTo(const IdCase& c, std::ostream* os) {
    *os << c.label;
}

class DeviceIdTest : public ::testing::TestWithParam<IdCase> {};

TEST_P(DeviceIdTest, HashesNameSlashRoleFromTheFixedStartState) {
    EXPECT_EQ(device_id(GetParam().name, GetParam().role), GetParam().expected);
}

// Each id is 16 lowercase hex digits, so a small value keeps its leading zeros, as in the "pc50"
// row.
INSTANTIATE_TEST_SUITE_P(
    Table,
    DeviceIdTest,
    ::testing::Values(IdCase{"empty", "", "", "44bd54d473cd3d44"},
                      IdCase{"agent", "studio", "agent", "43c34fec881ba357"},
                      IdCase{"role_changes_id", "studio", "controller", "5d42c084c2ba583a"},
                      IdCase{"domain_suffix_counts", "studio.local", "agent", "fef1219dcc87e216"},
                      IdCase{"utf8_bytes", "Мой ПК", "agent", "b7b055bf0e9cf66f"},
                      IdCase{"zero_padded", "pc50", "agent", "008b1652de51e82d"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(DeviceInfoCreate, AbsentNameMeansHostNameAndIdFollowsNameAndRoleOnly) {
    const DeviceInfo agent = DeviceInfo::create("agent", std::nullopt, 45400, {"input"});
    EXPECT_EQ(
        agent,
        (DeviceInfo{
            device_id(host_name(), "agent"), host_name(), os_name(), "agent", {"input"}, 45400}));

    // The role is "agent" here too, so the id must equal the table's row for "studio" and "agent",
    // although the port and the capabilities differ from the device above.
    const DeviceInfo controller = DeviceInfo::create("agent", "studio", 0, {});
    EXPECT_EQ(controller.name, "studio");
    EXPECT_EQ(controller.id, "43c34fec881ba357");
    EXPECT_EQ(controller.os, "linux");
}

} // namespace
} // namespace velto
