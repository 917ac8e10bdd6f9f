// Matching through the real stand-in: a simulated session in a scratch folder, fed by the
// posting library as the session's keyboard would be.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "hotkeys/matching_scenarios.h"
#include "platform/session/scratch_folder.h"
#include "platform/session/session.h"
#include "tools/post/post.h"

namespace pelloro::hotkeys::testing {
namespace {

class SessionDriver : public EventDriver {
 public:
  SessionDriver() {
    // Trusted and granted, so the listener neither warns nor fails to make its tap.
    std::ofstream(folder_.path() + "/input-monitoring").put('\n');
    std::ofstream(folder_.path() + "/accessibility").put('\n');
    session_ = std::make_unique<platform::SimulatedSession>(folder_.path());
  }

  platform::Platform* platform() override { return session_.get(); }

  // A socket appears in taps/ once the tap is enabled; nothing signals it, so look often.
  bool wait_for_tap(std::chrono::milliseconds timeout) override {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      std::error_code ignored;
      for (const auto& entry :
           std::filesystem::directory_iterator(folder_.path() + "/taps", ignored)) {
        if (entry.path().extension() == ".sock") return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  void send(const Events& events) override {
    EXPECT_EQ(post::post_events(folder_.path(), events), 1u);
  }

 private:
  platform::ScratchFolder folder_;
  std::unique_ptr<platform::SimulatedSession> session_;
};

class SessionMatchingTest : public ::testing::TestWithParam<Scenario> {};

TEST_P(SessionMatchingTest, FiresExpectedHotkeys) {
  SessionDriver driver;
  EXPECT_EQ(run_scenario(driver, GetParam()), GetParam().fired);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, SessionMatchingTest, ::testing::ValuesIn(matching_scenarios()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pelloro::hotkeys::testing
