#include "text/lower.h"

#include <gtest/gtest.h>

namespace pelloro {
namespace {

TEST(ToLowerTest, MapsEachCharacterAndKeepsInvalidBytes) {
  EXPECT_EQ(to_lower("AbC"), "abc");
  EXPECT_EQ(to_lower("\xc3\x89\xce\xa3"), "\xc3\xa9\xcf\x83");  // É Σ -> é σ
  EXPECT_EQ(to_lower("A\xff\xc3"), "a\xff\xc3");
}

}  // namespace
}  // namespace pelloro
