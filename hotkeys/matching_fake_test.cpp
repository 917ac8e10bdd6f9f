// Matching through the in-memory platform.
#include <gtest/gtest.h>

#include "hotkeys/matching_scenarios.h"
#include "platform/fake/fake_platform.h"

namespace pelloro::hotkeys::testing {
namespace {

// Drives scenarios through the in-memory fake: a tap counts as listening once the fake has one,
// and events are pushed straight to it in order.
class FakeDriver : public EventDriver {
 public:
  platform::Platform* platform() override { return &fake_; }
  bool wait_for_tap(std::chrono::milliseconds timeout) override {
    return fake_.wait_for_taps(1, timeout);
  }
  void send(const Events& events) override {
    for (const auto& event : events) fake_.push(event);
  }

 private:
  platform::FakePlatform fake_;
};

class FakeMatchingTest : public ::testing::TestWithParam<Scenario> {};

TEST_P(FakeMatchingTest, FiresExpectedHotkeys) {
  // Each scenario gets a fresh driver and so a fresh fake, so no tap or event carries over between
  // scenarios.
  FakeDriver driver;
  EXPECT_EQ(run_scenario(driver, GetParam()), GetParam().fired);
}

// Names each test after its scenario.
INSTANTIATE_TEST_SUITE_P(Scenarios, FakeMatchingTest, ::testing::ValuesIn(matching_scenarios()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pelloro::hotkeys::testing
