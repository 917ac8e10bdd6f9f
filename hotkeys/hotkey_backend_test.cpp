// The backend as the daemon uses it: building listeners from hotkey tables.
#include "hotkeys/hotkey_backend.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "platform/fake/fake_platform.h"

namespace pelloro::hotkeys {
namespace {

// A null error means the table must build.
struct BuildCase {
  HotkeyTable table;
  const char* error;  // what() of the build failure, or nullptr
};

void PrintTo(const BuildCase& c, std::ostream* os) {
  *os << c.table.size() << " hotkeys, " << (c.error ? c.error : "valid");
}

class BuildTest : public ::testing::TestWithParam<BuildCase> {};

TEST_P(BuildTest, FirstInvalidStringInTableOrderFailsTheBuild) {
  platform::FakePlatform fake;
  HotkeyBackend backend(&fake);
  const BuildCase& c = GetParam();
  if (c.error == nullptr) {
    auto listener = backend.build(c.table);
    ASSERT_NE(listener, nullptr);
    // A built listener has no thread yet and, as the tap is made only by its running thread, holds
    // no tap.
    EXPECT_FALSE(listener->is_alive());
    EXPECT_EQ(fake.live_taps(), 0u);  // nothing observed before start
    return;
  }
  // Any std::runtime_error counts, and its what() must equal the expected text.
  try {
    backend.build(c.table);
    ADD_FAILURE() << "built";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), c.error);
  }
}

Callback nothing() {
  return [] {};
}

// Each failure names the first invalid string in table order, so "a+" hides the later "<zz>" and
// swapping them reports "<zz>"; the spaced "<ctrl> + a" reports its part with the space kept, and
// an empty table builds.
INSTANTIATE_TEST_SUITE_P(
    Tables, BuildTest,
    ::testing::Values(BuildCase{{{"a", nothing()}, {"<ctrl>+b", nothing()}}, nullptr},
                      BuildCase{{}, nullptr},
                      BuildCase{{{"a", nothing()}, {"a+", nothing()}, {"<zz>", nothing()}}, "a+"},
                      BuildCase{{{"<zz>", nothing()}, {"a+", nothing()}}, "<zz>"},
                      BuildCase{{{"a", nothing()}, {"<ctrl> + a", nothing()}}, "<ctrl> "}));

}  // namespace
}  // namespace pelloro::hotkeys
