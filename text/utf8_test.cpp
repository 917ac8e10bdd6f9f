/*
 * Checks decode_utf8 on the first sequence of each byte string, at the edges of every well-formed
 * range and just past them. It also checks count_code_points on whole texts. Every fault row
 * expects length 1, the one-byte skip that callers rely on. Extra bytes after the first sequence
 * never change the step, since only the sequence at offset 0 is decoded.
 */
#include "text/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace pelloro {
namespace {

// One row: the input bytes and the step expected from decoding at offset 0.
struct StepCase {
  std::string bytes;
  char32_t code_point;  // for a fault: ignored
  std::size_t length;
  Utf8Fault fault;
};

class DecodeUtf8Test : public ::testing::TestWithParam<StepCase> {};

TEST_P(DecodeUtf8Test, DecodesTheFirstSequence) {
  // Decoding always starts at 0, so each row tests only its leading sequence.
  const Utf8Step step = decode_utf8(GetParam().bytes, 0);
  EXPECT_EQ(step.fault, GetParam().fault);
  EXPECT_EQ(step.length, GetParam().length);
  // For a fault the code point is left unchecked, and each code point is cast to unsigned so a
  // mismatch prints as a number.
  if (GetParam().fault == Utf8Fault::none) {
    EXPECT_EQ(static_cast<unsigned>(step.code_point), static_cast<unsigned>(GetParam().code_point));
  }
}

// The edges of every range of well-formed UTF-8, and the first form beyond each.
INSTANTIATE_TEST_SUITE_P(
    Boundaries, DecodeUtf8Test,
    ::testing::Values(StepCase{std::string(1, '\0'), 0, 1, Utf8Fault::none},
                      StepCase{"\x7f", 0x7F, 1, Utf8Fault::none},
                      StepCase{"\xc2\x80", 0x80, 2, Utf8Fault::none},
                      StepCase{"\xdf\xbf", 0x7FF, 2, Utf8Fault::none},
                      StepCase{"\xe0\xa0\x80", 0x800, 3, Utf8Fault::none},
                      StepCase{"\xed\x9f\xbf", 0xD7FF, 3, Utf8Fault::none},
                      StepCase{"\xee\x80\x80", 0xE000, 3, Utf8Fault::none},
                      StepCase{"\xef\xbf\xbf", 0xFFFF, 3, Utf8Fault::none},
                      StepCase{"\xf0\x90\x80\x80", 0x10000, 4, Utf8Fault::none},
                      StepCase{"\xf4\x8f\xbf\xbf", 0x10FFFF, 4, Utf8Fault::none},
                      StepCase{"\xc1\xbf", 0, 1, Utf8Fault::overlong},
                      StepCase{"\xe0\x9f\xbf", 0, 1, Utf8Fault::overlong},
                      StepCase{"\xf0\x8f\xbf\xbf", 0, 1, Utf8Fault::overlong},
                      StepCase{"\xed\xa0\x80", 0, 1, Utf8Fault::surrogate},
                      StepCase{"\xf4\x90\x80\x80", 0, 1, Utf8Fault::too_large},
                      StepCase{"\xbf", 0, 1, Utf8Fault::invalid_start},
                      StepCase{"\xf8\x88\x80\x80\x80", 0, 1, Utf8Fault::invalid_start},
                      StepCase{"\xf0\x90\x80", 0, 1, Utf8Fault::truncated},
                      StepCase{"\xf0\x90\x80x", 0, 1, Utf8Fault::invalid_continuation},
                      StepCase{"\xc3\xc3", 0, 1, Utf8Fault::invalid_continuation}));

// Stray bytes must still be counted, since first_code_points relies on the same stepping.
TEST(CountCodePointsTest, CountsCharactersNotBytes) {
  EXPECT_EQ(count_code_points(""), 0u);
  // One, two, three and four byte characters: ten bytes, four code points.
  EXPECT_EQ(count_code_points("a\xc3\xa9\xe6\x97\xa5\xf0\x9f\x98\x80"), 4u);
  // \xff cannot start a sequence and \xc3 ends too early; each fault steps one byte.
  EXPECT_EQ(count_code_points("\xff\xc3"), 2u);  // each stray byte counts once
}

}  // namespace
}  // namespace pelloro
