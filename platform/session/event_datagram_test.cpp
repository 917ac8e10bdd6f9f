/*
 * Tests decode_event on datagrams it must accept, checking every member, the defaults and repeated
 * keys. It also runs a table of datagrams that must give no event: malformed JSON, members of the
 * wrong JSON type, integers outside what their field can hold, and chars that are not well-formed
 * UTF-8.
 */
#include "platform/session/event_datagram.h"

#include <gtest/gtest.h>

#include <string>

namespace pelloro::platform {
namespace {

TEST(DecodeEvent, ReadsEveryMember) {
  // flags is 2^64-1, the largest unsigned 64-bit value, so it passes through the unsigned path of
  // read_integer. keycode -3 takes the signed path.
  const auto event = decode_event(
      R"({"type": 14, "keycode": -3, "flags": 18446744073709551615, "chars": "\u00e9\uF700x",
          "pid": 123, "subtype": 8, "data1": 2560, "extra": {"ignored": [1, 2]}})");
  ASSERT_TRUE(event.has_value());
  EXPECT_EQ(event->type, 14);
  EXPECT_EQ(event->keycode, -3);
  EXPECT_EQ(event->flags, 18446744073709551615ULL);
  EXPECT_EQ(event->chars, "\u00e9\uF700x");
  EXPECT_EQ(event->pid, 123);
  EXPECT_EQ(event->subtype, 8);
  EXPECT_EQ(event->data1, 2560);
}

TEST(DecodeEvent, MissingMembersAreZeroOrEmpty) {
  const auto event = decode_event(R"({"keycode": 4})");
  ASSERT_TRUE(event.has_value());
  EXPECT_EQ(event->type, 0);
  EXPECT_EQ(event->keycode, 4);
  EXPECT_EQ(event->flags, 0u);
  EXPECT_EQ(event->chars, "");
  EXPECT_EQ(event->pid, 0);
  EXPECT_EQ(event->subtype, 0);
  EXPECT_EQ(event->data1, 0);
}

TEST(DecodeEvent, KeepsControlCharactersAndTheLastOfARepeatedMember) {
  const auto event = decode_event(R"({"chars": "\u0000\b", "type": 10, "type": 11})");
  ASSERT_TRUE(event.has_value());
  EXPECT_EQ(event->chars, std::string("\0\b", 2));
  EXPECT_EQ(event->type, 11);
}

class DroppedDatagram : public testing::TestWithParam<std::string> {};

TEST_P(DroppedDatagram, GivesNoEvent) {
  EXPECT_FALSE(decode_event(GetParam()).has_value());
}

// The range cases each sit just past a limit, such as 2147483648, one above a 32-bit int's
// maximum. 18446744073709551616 is too large for any 64-bit integer, so the parser no longer
// yields an integer, and read_integer refuses it.
INSTANTIATE_TEST_SUITE_P(
    NotAnEvent, DroppedDatagram,
    testing::Values(
        // Not a JSON object.
        "", "   ", "not json", "[]", "10", "\"text\"", "null", R"({"type": 10)",
        R"({"type": 10} {})",
        // A member of the wrong type.
        R"({"type": "10"})", R"({"type": 10.0})", R"({"keycode": 1e2})", R"({"flags": true})",
        R"({"pid": null})", R"({"subtype": [8]})", R"({"data1": {}})", R"({"chars": 104})",
        R"({"chars": null})", R"({"chars": ["h"]})",
        // An integer out of range.
        R"({"type": 2147483648})", R"({"type": -2147483649})", R"({"flags": -1})",
        R"({"keycode": 9223372036854775808})", R"({"pid": 18446744073709551616})",
        // Chars that are not UTF-8.
        "{\"chars\": \"\xff\"}", "{\"chars\": \"\xC0\xAF\"}", "{\"chars\": \"\xED\xA0\x80\"}",
        "{\"chars\": \"\xF4\x90\x80\x80\"}", "{\"chars\": \"\xE2\x82\"}", R"({"chars": "\ud800"})",
        R"({"chars": "\udc00x"})"));

TEST(DecodeEvent, DeepNestingInAnIgnoredMemberIsHarmless) {
  // Thirty thousand levels of arrays sit in a member decode_event never reads. The object must
  // still parse and type must still be read.
  const std::string nested = std::string(30000, '[') + std::string(30000, ']');
  const auto event = decode_event(R"({"type": 10, "x": )" + nested + "}");
  ASSERT_TRUE(event.has_value());
  EXPECT_EQ(event->type, 10);
}

}  // namespace
}  // namespace pelloro::platform
