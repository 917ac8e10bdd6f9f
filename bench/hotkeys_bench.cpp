// Hotkey backend figures: one key event from the tap socket's datagram to the callback,
// through the simulated session, with 10 and with 10,000 hotkeys; and the parse time of
// 10,000 hotkey strings.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "hotkeys/listener.h"
#include "hotkeys/parser.h"
#include "platform/platform.h"
#include "platform/session/scratch_folder.h"
#include "platform/session/session.h"
#include "tools/post/event_json.h"
#include "tools/post/post.h"

namespace pelloro {
namespace {

using Clock = std::chrono::steady_clock;

// 10,000 and more distinct hotkey strings of the kinds a key map holds: a set of modifiers
// and one key, written as a character, a named key or a key code.
std::vector<std::string> hotkey_strings(std::size_t count) {
  static const char* const kModifiers[] = {"<ctrl>", "<alt>", "<cmd>", "<shift>"};
  std::vector<std::string> keys;
  for (char c = 'a'; c <= 'z'; ++c) keys.emplace_back(1, c);
  for (char c = '0'; c <= '9'; ++c) keys.emplace_back(1, c);
  for (int f = 1; f <= 20; ++f) keys.push_back("<f" + std::to_string(f) + ">");
  for (const char* named : {"<space>", "<enter>", "<tab>", "<esc>", "<up>", "<down>"}) {
    keys.emplace_back(named);
  }
  std::vector<std::string> out;
  for (int code = 1000; out.size() < count; ++code) {
    for (unsigned mask = 1; mask < 16 && out.size() < count; ++mask) {
      std::string prefix;
      for (unsigned m = 0; m < 4; ++m) {
        if ((mask & (1u << m)) != 0) prefix.append(kModifiers[m]).append("+");
      }
      std::size_t i = out.size() / 15;
      std::string hotkey = prefix;
      if (i < keys.size()) {
        hotkey.append(keys[i]);
      } else {
        hotkey.append("<").append(std::to_string(code)).append(">");
      }
      out.push_back(std::move(hotkey));
    }
  }
  return out;
}

void BM_ParseHotkeyStrings(benchmark::State& state) {
  const auto strings = hotkey_strings(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    for (const std::string& s : strings) benchmark::DoNotOptimize(hotkeys::parse_hotkey(s));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(strings.size()));
}
BENCHMARK(BM_ParseHotkeyStrings)->Arg(10000)->Unit(benchmark::kMillisecond);

// Signals each firing of the measured hotkey to the benchmark thread.
class Fired {
 public:
  void add() {
    std::lock_guard<std::mutex> hold(mutex_);
    ++count_;
    changed_.notify_one();
  }
  bool wait_beyond(std::uint64_t seen) {
    std::unique_lock<std::mutex> hold(mutex_);
    return changed_.wait_for(hold, std::chrono::seconds(5), [&] { return count_ > seen; });
  }
  std::uint64_t count() {
    std::lock_guard<std::mutex> hold(mutex_);
    return count_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t count_ = 0;
};

double percentile(std::vector<double> samples, double p) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  auto index = static_cast<std::size_t>(p * static_cast<double>(samples.size() - 1) + 0.5);
  return samples[std::min(index, samples.size() - 1)];
}

// One Caps Lock event (a press and a release in one datagram) fires "<caps_lock>" each time.
// range(0): the number of hotkeys. range(1): 1 when every other hotkey holds Caps Lock too,
// so that the event visits all of them (the worst case); 0 when none does.
void BM_EventToCallback(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  const bool shared = state.range(1) != 0;

  platform::ScratchFolder folder;
  std::ofstream(folder.path() + "/input-monitoring").put('\n');
  std::ofstream(folder.path() + "/accessibility").put('\n');
  platform::SimulatedSession session(folder.path());

  Fired fired;
  hotkeys::HotkeyTable table;
  table.emplace_back("<caps_lock>", [&fired] { fired.add(); });
  for (const std::string& s : hotkey_strings(count - 1)) {
    std::string hotkey = shared ? std::string("<caps_lock>+") : std::string();
    table.emplace_back(hotkey.append(s), [] {});
  }
  hotkeys::HotkeyListener listener(&session, table);
  listener.start();

  platform::KeyEvent caps;
  caps.type = platform::kFlagsChanged;
  caps.keycode = 57;
  caps.flags = platform::kFlagCapsLock;
  const std::string datagram = post::encode_event(caps);
  // The first datagram that reaches a tap shows that it listens.
  while (post::post_datagram(folder.path(), datagram) == 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (!fired.wait_beyond(0)) state.SkipWithError("the listener never fired");

  std::vector<double> samples;
  for (auto _ : state) {
    std::uint64_t seen = fired.count();
    auto begin = Clock::now();
    post::post_datagram(folder.path(), datagram);
    if (!fired.wait_beyond(seen)) {
      state.SkipWithError("no callback within 5 s");
      break;
    }
    std::chrono::duration<double> elapsed = Clock::now() - begin;
    state.SetIterationTime(elapsed.count());
    samples.push_back(elapsed.count() * 1e6);
  }
  state.counters["median_us"] = percentile(samples, 0.5);
  state.counters["p99_us"] = percentile(samples, 0.99);

  listener.stop();
  listener.join();
}
BENCHMARK(BM_EventToCallback)
    ->ArgNames({"hotkeys", "shared"})
    ->Args({10, 0})
    ->Args({10, 1})
    ->Args({10000, 0})
    ->Args({10000, 1})
    ->UseManualTime()
    ->Iterations(5000)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace pelloro

BENCHMARK_MAIN();
