/*
 * Pins the JSON datagrams of the discovery protocol in both directions. The encoding tests compare
 * exact text and then decode each kind of message back to itself. The table feeds decode_msg
 * datagrams built from one valid response with a single thing changed, so a rejected row shows
 * which rule rejected it. Decoding and the magic check are separate steps: a message with a
 * foreign magic still decodes, and has_magic is what tells it apart.
 */
#include "discovery/msg.h"

#include <gtest/gtest.h>

namespace velto {
namespace {

const DeviceInfo studio{"43c34fec881ba357", "studio", "linux", "agent", {"input"}, 45400};
const DeviceInfo phone{"5d42c084c2ba583a", "phone", "android", "controller", {}, 0};

TEST(EncodeMsg, ProbeIsCompactWithMembersInFixedOrder) {
    // Only the sender is given; magic and version come from the defaults of the message type. An
    // empty capability list and a zero port are still written out, since the decoder requires
    // those members.
    EXPECT_EQ(encode_msg(msg::Probe{.from = phone}),
              R"({"t":"Probe","magic":"VELTO1","ver":1,"from":{"id":"5d42c084c2ba583a",)"
              R"("name":"phone","os":"android","role":"controller","caps":[],"control_port":0}})");
    // An announcement carries its device under "device", where a probe uses "from".
    EXPECT_EQ(encode_msg(msg::Announce{.device = studio}),
              R"({"t":"Announce","magic":"VELTO1","ver":1,"device":{"id":"43c34fec881ba357",)"
              R"("name":"studio","os":"linux","role":"agent","caps":["input"],)"
              R"("control_port":45400}})");
}

TEST(EncodeMsg, EveryVariantDecodesBackToItself) {
    DeviceInfo odd = studio;
    // Quotes, a newline, a tab and a backslash need escaping in JSON, and the Cyrillic letters are
    // multi-byte, so this name would come back changed if either direction mishandled them.
    odd.name = "Мой \"ПК\"\n\t\\";
    // The response has an unusual magic and version, so the round trip also shows that both are
    // carried as given and not reset to the defaults.
    for (const Msg& message : {Msg{msg::Probe{.from = phone}}, Msg{msg::Response{"x", 7, odd}},
                               Msg{msg::Announce{.device = studio}}}) {
        EXPECT_EQ(decode_msg(encode_msg(message)), message) << encode_msg(message);
    }
}

// A valid response's members, to which each case adds or removes something.
const std::string device_json =
    R"({"id":"43c34fec881ba357","name":"studio","os":"linux","role":"agent","caps":["input"],"control_port":45400})";

// Puts the two parts into a response as raw text, with no checks, so a case can leave out members
// or give them the wrong type.
std::string response_with(const std::string& magic_and_ver, const std::string& device) {
    return R"({"t":"Response",)" + magic_and_ver + R"(,"device":)" + device + "}";
}

const std::string good_head = R"("magic":"VELTO1","ver":1)";

struct DecodeCase {
    const char* label;
    std::string datagram;
    // Nothing when the datagram must be rejected.
    std::optional<Msg> expected;
    // Whether an accepted message carries the discovery magic.
    bool magic_ok = true;
};

void PrintTo(const DecodeCase& c, std::ostream* os) {
    *os << c.label;
}

class DecodeMsgTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeMsgTest, AcceptsExactlyWellFormedDatagrams) {
    const DecodeCase& c = GetParam();
    const std::optional<Msg> decoded = decode_msg(c.datagram);
    EXPECT_EQ(decoded, c.expected);
    // A rejected datagram has no message to ask, so magic_ok has no effect in rows that expect
    // nothing.
    if (decoded) {
        EXPECT_EQ(has_magic(*decoded), c.magic_ok);
    }
}

// Numbers are tried just past their range: 4294967296 is 2^32, one more than 32 bits hold, and
// 65536 is one more than a 16-bit port. A version written as 1.0 is refused although its value is
// whole. After the object only JSON white space may follow, so a NUL, a letter or a second object
// rejects the datagram. Unknown members are skipped, but a missing one is fatal. The 0xFF byte
// sits between two raw literals because raw literals do not process escapes.
INSTANTIATE_TEST_SUITE_P(
    Table,
    DecodeMsgTest,
    ::testing::Values(
        DecodeCase{"response", response_with(good_head, device_json),
                   msg::Response{.device = studio}},
        DecodeCase{"members_in_any_order_unknown_ignored",
                   R"({"device":)" + device_json +
                       R"(,"extra":[1,{"a":null}],"ver":1,"magic":"VELTO1","t":"Announce"})",
                   msg::Announce{.device = studio}},
        DecodeCase{"wrong_magic_decodes_but_fails_the_magic_check",
                   response_with(R"("magic":"VELTO2","ver":1)", device_json),
                   msg::Response{"VELTO2", 1, studio}, false},
        DecodeCase{"other_ver_accepted", response_with(R"("magic":"VELTO1","ver":2)", device_json),
                   msg::Response{"VELTO1", 2, studio}},
        DecodeCase{"trailing_white_space_ok", response_with(good_head, device_json) + " \t\r\n",
                   msg::Response{.device = studio}},
        DecodeCase{"trailing_other_byte", response_with(good_head, device_json) + "x",
                   std::nullopt},
        DecodeCase{"trailing_nul", response_with(good_head, device_json) + std::string(1, '\0'),
                   std::nullopt},
        DecodeCase{"two_objects", response_with(good_head, device_json) + "{}", std::nullopt},
        DecodeCase{"probe_without_from", R"({"t":"Probe","magic":"VELTO1","ver":1})", std::nullopt},
        DecodeCase{
            "device_without_caps",
            response_with(good_head,
                          R"({"id":"1","name":"n","os":"linux","role":"agent","control_port":1})"),
            std::nullopt},
        DecodeCase{"device_without_control_port",
                   response_with(good_head,
                                 R"({"id":"1","name":"n","os":"linux","role":"agent","caps":[]})"),
                   std::nullopt},
        DecodeCase{"unknown_t",
                   R"({"t":"Hello",)" + good_head + R"(,"device":)" + device_json + "}",
                   std::nullopt},
        DecodeCase{"missing_t", "{" + good_head + R"(,"device":)" + device_json + "}",
                   std::nullopt},
        DecodeCase{"missing_magic", response_with(R"("ver":1)", device_json), std::nullopt},
        DecodeCase{"ver_negative", response_with(R"("magic":"VELTO1","ver":-1)", device_json),
                   std::nullopt},
        DecodeCase{"ver_fraction", response_with(R"("magic":"VELTO1","ver":1.0)", device_json),
                   std::nullopt},
        DecodeCase{"ver_over_32_bits",
                   response_with(R"("magic":"VELTO1","ver":4294967296)", device_json),
                   std::nullopt},
        DecodeCase{
            "control_port_over_16_bits",
            response_with(
                good_head,
                R"({"id":"1","name":"n","os":"l","role":"a","caps":[],"control_port":65536})"),
            std::nullopt},
        DecodeCase{
            "caps_not_all_text",
            response_with(
                good_head,
                R"({"id":"1","name":"n","os":"l","role":"a","caps":["input",1],"control_port":1})"),
            std::nullopt},
        DecodeCase{"name_not_text",
                   response_with(
                       good_head,
                       R"({"id":"1","name":null,"os":"l","role":"a","caps":[],"control_port":1})"),
                   std::nullopt},
        DecodeCase{"magic_not_text", response_with(R"("magic":1,"ver":1)", device_json),
                   std::nullopt},
        DecodeCase{"array", "[1,2]", std::nullopt},
        DecodeCase{"empty", "", std::nullopt},
        DecodeCase{"truncated", response_with(good_head, device_json).substr(0, 40), std::nullopt},
        DecodeCase{"comment", "/**/" + response_with(good_head, device_json), std::nullopt},
        DecodeCase{"invalid_utf8_in_text",
                   response_with(R"("magic":"VELTO1)"
                                 "\xff"
                                 R"(","ver":1)",
                                 device_json),
                   std::nullopt}),
    [](const auto& info) { return std::string(info.param.label); });

} // namespace
} // namespace velto
