// Batched UDP I/O on real loopback sockets: bursts arrive whole, in order, with their sender,
// and an empty socket answers at once.
#include "quic/udp_batch.h"

#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velto {
namespace {

asio::ip::udp::socket bound(asio::io_context& context) {
    asio::ip::udp::socket socket(context, {asio::ip::make_address_v4("127.0.0.1"), 0});
    socket.non_blocking(true);
    return socket;
}

std::string text_of(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

TEST(UdpBatch, ABurstArrivesInOrderAcrossSeveralReceives) {
    asio::io_context context;
    auto sender = bound(context);
    auto receiver = bound(context);
    // More than one send call takes, one datagram near the largest size, one empty.
    std::vector<std::string> sent;
    for (int i = 0; i < 70; ++i) {
        sent.push_back("datagram " + std::to_string(i));
    }
    sent[3] = std::string(60'000, 'x');
    sent[5].clear();
    send_datagrams(sender.native_handle(), receiver.local_endpoint(), sent);

    ReceiveBatch batch(32);
    std::vector<std::string> received;
    asio::error_code error;
    for (;;) {
        const std::size_t count = batch.receive(receiver.native_handle(), error);
        if (error) {
            break;
        }
        for (std::size_t i = 0; i < count; ++i) {
            EXPECT_FALSE(batch.truncated(i));
            EXPECT_EQ(batch.sender(i), sender.local_endpoint());
            received.push_back(text_of(batch.payload(i)));
        }
    }
    EXPECT_EQ(error, asio::error::would_block);
    EXPECT_EQ(received, sent);
}

TEST(UdpBatch, NothingWaitingAnswersAtOnce) {
    asio::io_context context;
    auto receiver = bound(context);
    ReceiveBatch batch(4);
    asio::error_code error;
    EXPECT_EQ(batch.receive(receiver.native_handle(), error), 0u);
    EXPECT_EQ(error, asio::error::would_block);
}

} // namespace
} // namespace velto
