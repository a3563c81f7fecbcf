/*
 * Inside a task that home_ runs, checks that two UDP sockets from bcast_socket can hold one port,
 * and that a failed bind is reported with the system's text for its errno.
 */
#include "common/file_io.h"
#include "discovery/udp_socket.h"
#include "support/discovery_agents.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace velto::testing {
namespace {

TEST_F(NamespaceTest, BroadcastSocketsShareAPortAndReportTheFailingStep) {
    home_
        ->spawn([] {
            Result<UdpSocket> first = bcast_socket(ipv4_any, test_port);
            // first is still open here, so this works only if both sockets let the port be shared.
            Result<UdpSocket> second = bcast_socket(ipv4_any, test_port);
            ASSERT_TRUE(first) << first.error().message;
            EXPECT_TRUE(second) << second.error().message;

            // Not an address of this host: the bind step fails.
            Result<UdpSocket> foreign = bcast_socket(ipv4(10, 9, 9, 9), 0);
            ASSERT_FALSE(foreign);
            EXPECT_EQ(foreign.error().message, os_error_text(EADDRNOTAVAIL));
        })
        .get();
}

} // namespace
} // namespace velto::testing
