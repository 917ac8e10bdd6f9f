// Figures of the real daemon, run from its bundle in a fresh folder against a loopback stand-in
// for Marvessa, each set against its target:
//   - key event -> request received by the peer, against a bare loopback POST made by this tool
//     (samples interleaved, so that both see the same machine);
//   - process start -> "Ctrl+C to quit" with 100 bindings;
//   - reload of a 10,000-binding key map, from the "keymap.json changed" line to the
//     "Pelloro reloaded" line;
//   - resident memory idle and while 100 requests are under way;
//   - resident memory with 25 endless replies at once (peak, and after they have ended), and
//     after a reload from a 100,000-binding key map to a small one;
//   - wake-ups per second of all the daemon's threads while idle.
//
//   daemon_bench [--bundle PATH/Pelloro.app] [--samples N] [--idle-seconds S] [--runs N]
//
// Build it in Release: the figures of a Debug build say little.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/daemon_harness.h"
#include "tests/support/proc_stats.h"
#include "tools/post/keyboard.h"
#include "tools/post/post.h"

namespace pelloro::bench {
namespace {

using namespace std::chrono_literals;
using test::BundleRun;
using test::DaemonRun;
using test::largest_mappings;
using test::Peer;
using test::PeerReply;
using test::PeerRequest;
using test::process_status;
using test::smaps_total;
using test::thread_switches;
using Clock = BundleRun::Clock;
using Micros = std::chrono::duration<double, std::micro>;
using Millis = std::chrono::duration<double, std::milli>;

const char* const READY = "Ctrl+C to quit";
const char* const CHANGED = "keymap.json changed — reloading hotkeys";

struct Options {
  std::string bundle;
  int samples = 300;      // latency samples of each kind
  int runs = 20;          // start-ups, and a quarter as many reloads
  int idle_seconds = 10;  // the window for counting wake-ups
};

Options parse_options(int argc, char** argv) {
  Options options;
  options.bundle = BundleRun::built_bundle();
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--bundle" && has_value) {
      options.bundle = argv[++i];
    } else if (arg == "--samples" && has_value) {
      options.samples = std::max(10, std::atoi(argv[++i]));
    } else if (arg == "--runs" && has_value) {
      options.runs = std::max(4, std::atoi(argv[++i]));
    } else if (arg == "--idle-seconds" && has_value) {
      options.idle_seconds = std::max(1, std::atoi(argv[++i]));
    } else {
      throw std::invalid_argument(
          "usage: daemon_bench [--bundle PATH/Pelloro.app] [--samples N] [--runs N] "
          "[--idle-seconds S]");
    }
  }
  if (!std::filesystem::is_directory(options.bundle)) {
    throw std::runtime_error("no bundle at " + options.bundle + " (build the pelloro target)");
  }
  return options;
}

// The value below which `fraction` of the sorted `values` lie.
template <typename T>
T percentile(std::vector<T> values, double fraction) {
  std::sort(values.begin(), values.end());
  const auto at = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(at, values.size() - 1)];
}

// One real chord among `count` bindings whose hotkeys no keyboard sends.
std::string many_bindings(std::size_t count, std::size_t variant = 0) {
  std::string text = R"({"<ctrl>+<alt>+p": "x.play")";
  for (std::size_t i = 1; i < count; ++i) {
    text += ", \"<ctrl>+<" + std::to_string(100000 + i) + ">\": \"x.filler" +
            std::to_string(variant) + "\"";
  }
  return text + "}";
}

// The daemon of one scenario: a copy of the bundle in a fresh folder, a simulated session with
// both permissions granted and a peer that answers every action with "done"; started on
// `bindings` and up ("Ctrl+C to quit") within `ready_within`.
class Daemon {
 public:
  Daemon(const Options& options, const std::string& bindings, std::chrono::seconds ready_within)
      : run_(DaemonRun::Permissions{}, options.bundle) {
    run_.write_bindings(bindings);
    run_.start();
    const std::optional<std::size_t> ready = wait_line(READY, ready_within);
    if (!ready) throw std::runtime_error("the daemon did not come up (no \"Ctrl+C to quit\")");
    ready_ms_ = Millis(read_at(*ready) - run_.bundle().started_at()).count();
  }

  DaemonRun& run() { return run_; }
  Peer& peer() { return run_.peer(); }
  const std::string& session() const { return run_.session(); }
  pid_t pid() { return run_.bundle().pid(); }
  // From the process start to the moment its "Ctrl+C to quit" was read.
  double ready_ms() const { return ready_ms_; }

  void wait_for_tap() const {
    if (!run_.wait_for_tap(10s)) throw std::runtime_error("the daemon made no event tap");
  }
  // A tap made and a second for every thread to reach its steady state.
  void settle() const {
    wait_for_tap();
    std::this_thread::sleep_for(1s);
  }

  // The first line of standard output from number `from` on that `matches`; nothing on
  // time-out or at the end.
  std::optional<std::size_t> wait_line(const std::function<bool(const std::string&)>& matches,
                                       std::chrono::milliseconds timeout, std::size_t from = 0) {
    return run_.bundle().wait_for_line(BundleRun::Stream::out, matches, timeout, from);
  }
  std::optional<std::size_t> wait_line(const std::string& text, std::chrono::milliseconds timeout,
                                       std::size_t from = 0) {
    return run_.bundle().wait_for_line(BundleRun::Stream::out, text, timeout, from);
  }
  std::string line(std::size_t index) const { return run_.out().at(index); }
  std::size_t line_count() const { return run_.out().size(); }
  Clock::time_point read_at(std::size_t index) {
    return run_.bundle().read_at(BundleRun::Stream::out, index).value();
  }

  // Puts a key map of `bindings` in place in one step, so that the watcher never sees half.
  void replace_bindings(const std::string& bindings) {
    run_.bundle().replace_keymap(R"({"server": ")" + run_.peer().base_url() + R"(", "bindings": )" +
                                 bindings + "}");
  }

  // The resident size now, in kB.
  long resident_kib() { return process_status(pid(), "VmRSS"); }
  // The resident size once a second has passed, for what was let go to be given back.
  long resident_kib_after() {
    std::this_thread::sleep_for(1s);
    return resident_kib();
  }

  // Ends the daemon with SIGTERM; it must end with status 0.
  void end() {
    BundleRun& bundle = run_.bundle();
    if (!bundle.send_signal(SIGTERM) || bundle.wait_exit(10s) != test::exited(0)) {
      throw std::runtime_error("the daemon did not end with status 0");
    }
  }

 private:
  DaemonRun run_;
  double ready_ms_ = 0;
};

// The next POST to reach the peer after the `seen` requests it has had; health probes pass by.
std::optional<PeerRequest> next_post(const Peer& peer, std::size_t& seen,
                                     std::chrono::milliseconds timeout) {
  for (;;) {
    std::optional<PeerRequest> request = peer.wait_for_request(seen, timeout);
    if (!request) return std::nullopt;
    ++seen;
    if (request->method == "POST") return request;
  }
}

// A POST of `body` to the peer over a fresh loopback connection, read to its end.
void bare_post(std::uint16_t port, const std::string& body) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("bare POST: cannot connect");
  }
  const std::string request =
      "POST /api/actions/x.bare HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
      "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
      "\r\n\r\n" + body;
  [[maybe_unused]] ssize_t sent = ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  char chunk[4096];
  while (::recv(fd, chunk, sizeof chunk, 0) > 0) {
  }
  ::close(fd);
}

// ---- Figures. -------------------------------------------------------------------------------

struct Figures {
  double key_median_us = 0, key_p99_us = 0, bare_median_us = 0, bare_p99_us = 0;
  double start_median_ms = 0, start_min_ms = 0, start_max_ms = 0, true_median_ms = 0;
  double start_10k_ms = 0;
  double reload_median_ms = 0, reload_max_ms = 0;
  double reload_load_ms = 0, reload_build_ms = 0, reload_swap_ms = 0;  // of the median run
  long idle_rss_kib = 0, idle_anon_kib = 0, idle_file_kib = 0, idle_hwm_kib = 0;
  long idle_pss_kib = 0, idle_private_kib = 0;
  std::vector<std::pair<long, std::string>> idle_largest;  // kB, mapping
  long burst_rss_kib = 0, burst_hwm_kib = 0, burst_threads = 0, after_rss_kib = 0;
  long flood_idle_kib = 0, flood_peak_kib = 0, flood_after_kib = 0;
  std::string flood_example;  // one of the flood's ERR lines
  long large_rss_kib = 0, large_after_kib = 0;
  double large_reload_ms = 0;
  double wakeups_per_s = 0;
  std::vector<std::pair<long, double>> wakeups_by_thread;  // thread id, per second
};

void measure_latency(const Options& options, Figures& figures) {
  Daemon daemon(options, R"({"<f5>": "x.five"})", 10s);
  daemon.wait_for_tap();

  post::Keyboard keyboard;
  const std::vector<platform::KeyEvent> stroke = keyboard.tap("f5");
  const std::string body = R"({"params": {}, "source": "key:<f5>"})";
  const int warm_up = 20;
  std::vector<double> key_us;
  std::vector<double> bare_us;
  std::size_t seen = 0;
  std::size_t from = 0;
  for (int sample = 0; sample < warm_up + options.samples; ++sample) {
    const auto pressed = Clock::now();
    post::post_event(daemon.session(), stroke[0]);
    std::optional<PeerRequest> arrival = next_post(daemon.peer(), seen, 10s);
    if (!arrival) throw std::runtime_error("a key press sent no request");
    post::post_event(daemon.session(), stroke[1]);
    std::optional<std::size_t> line = daemon.wait_line("OK   x.five -> done", 10s, from);
    if (!line) throw std::runtime_error("a key press printed no OK line");
    from = *line + 1;
    if (sample >= warm_up) key_us.push_back(Micros(arrival->received_at - pressed).count());

    const auto posted = Clock::now();
    bare_post(daemon.peer().port(), body);
    arrival = next_post(daemon.peer(), seen, 10s);
    if (!arrival) throw std::runtime_error("the bare POST did not arrive");
    if (sample >= warm_up) bare_us.push_back(Micros(arrival->received_at - posted).count());
    std::this_thread::sleep_for(2ms);
  }
  daemon.end();
  figures.key_median_us = percentile(key_us, 0.5);
  figures.key_p99_us = percentile(key_us, 0.99);
  figures.bare_median_us = percentile(bare_us, 0.5);
  figures.bare_p99_us = percentile(bare_us, 0.99);
}

void measure_start_up(const Options& options, Figures& figures) {
  const std::string bindings = many_bindings(100);
  std::vector<double> start_ms;
  std::vector<double> true_ms;
  for (int run = 0; run < options.runs + 1; ++run) {
    Daemon daemon(options, bindings, 10s);
    daemon.end();
    if (run > 0) start_ms.push_back(daemon.ready_ms());  // the first run warms the file cache

    // A bare process start on the same machine: /bin/true from spawn to its end.
    const auto spawned = Clock::now();
    test::run_command({"/bin/true"});
    if (run > 0) true_ms.push_back(Millis(Clock::now() - spawned).count());
  }
  figures.start_median_ms = percentile(start_ms, 0.5);
  figures.start_min_ms = percentile(start_ms, 0.0);
  figures.start_max_ms = percentile(start_ms, 1.0);
  figures.true_median_ms = percentile(true_ms, 0.5);
}

void measure_reload(const Options& options, Figures& figures) {
  constexpr int kBindings = 10000;
  Daemon daemon(options, many_bindings(kBindings), 60s);
  figures.start_10k_ms = daemon.ready_ms();
  const std::string reloaded = test::reloaded(daemon.run(), kBindings);

  struct Run {
    double total_ms, load_ms, build_ms, swap_ms;
  };
  std::vector<Run> runs;
  std::size_t from = daemon.line_count();
  const int reloads = std::max(3, options.runs / 4);
  for (int run = 1; run <= reloads; ++run) {
    daemon.replace_bindings(many_bindings(kBindings, static_cast<std::size_t>(run)));
    std::optional<std::size_t> changed = daemon.wait_line(CHANGED, 10s, from);
    if (!changed) throw std::runtime_error("the key map change was not seen");
    std::optional<std::size_t> done = daemon.wait_line(reloaded, 30s, *changed);
    if (!done) throw std::runtime_error("the reload did not finish");
    const auto seen = daemon.read_at(*changed);
    const auto first = daemon.read_at(*changed + 1);  // the first binding line
    const auto last = daemon.read_at(*done - 1);      // the last binding line
    const auto finished = daemon.read_at(*done);
    runs.push_back({Millis(finished - seen).count(), Millis(first - seen).count(),
                    Millis(last - first).count(), Millis(finished - last).count()});
    from = *done + 1;
  }
  daemon.end();
  std::sort(runs.begin(), runs.end(),
            [](const Run& a, const Run& b) { return a.total_ms < b.total_ms; });
  const Run& median = runs[runs.size() / 2];
  figures.reload_median_ms = median.total_ms;
  figures.reload_max_ms = runs.back().total_ms;
  figures.reload_load_ms = median.load_ms;
  figures.reload_build_ms = median.build_ms;
  figures.reload_swap_ms = median.swap_ms;
}

void measure_idle_and_burst(const Options& options, Figures& figures) {
  constexpr std::size_t kBurst = 100;
  Daemon daemon(options, R"({"<f5>": "x.five"})", 10s);
  daemon.settle();
  const pid_t pid = daemon.pid();
  figures.idle_rss_kib = daemon.resident_kib();
  figures.idle_anon_kib = process_status(pid, "RssAnon");
  figures.idle_file_kib = process_status(pid, "RssFile");
  figures.idle_hwm_kib = process_status(pid, "VmHWM");
  figures.idle_pss_kib = smaps_total(pid, "Pss");
  figures.idle_private_kib = smaps_total(pid, "Private_Clean") + smaps_total(pid, "Private_Dirty");
  figures.idle_largest = largest_mappings(pid, 6);

  const std::map<long, long> before = thread_switches(pid);
  const auto began = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(options.idle_seconds));
  const std::map<long, long> after = thread_switches(pid);
  const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
  long total = 0;
  for (const auto& [tid, count] : after) {
    auto was = before.find(tid);
    const long delta = count - (was == before.end() ? 0 : was->second);
    total += delta;
    figures.wakeups_by_thread.emplace_back(tid, static_cast<double>(delta) / seconds);
  }
  figures.wakeups_per_s = static_cast<double>(total) / seconds;

  // The burst: 100 presses whose requests the peer holds until all have come.
  PeerReply held = Peer::json(R"({"ok": true, "result": "done"})");
  held.held = true;
  daemon.peer().on("POST", "/api/actions/*", held);
  post::Keyboard keyboard;
  const std::vector<platform::KeyEvent> stroke = keyboard.tap("f5");
  for (std::size_t press = 0; press < kBurst; ++press) post::post_events(daemon.session(), stroke);
  if (!daemon.peer().wait_held(kBurst, 30s)) {
    throw std::runtime_error("the burst did not reach the peer");
  }
  figures.burst_rss_kib = daemon.resident_kib();
  figures.burst_threads = process_status(pid, "Threads");
  daemon.peer().release_held();
  std::size_t from = 0;
  for (std::size_t answered = 0; answered < kBurst; ++answered) {
    std::optional<std::size_t> line = daemon.wait_line("OK   x.five -> done", 30s, from);
    if (!line) throw std::runtime_error("the burst's requests did not all end");
    from = *line + 1;
  }
  // The kernel folds its counters into the high-water mark lazily: take the larger.
  figures.burst_hwm_kib = std::max(process_status(pid, "VmHWM"), figures.burst_rss_kib);
  figures.after_rss_kib = daemon.resident_kib_after();
  daemon.end();
}

// 25 requests whose replies never end: each must end with its ERR line, and the memory they
// took must come back.
void measure_endless_replies(const Options& options, Figures& figures) {
  constexpr std::size_t kFlood = 25;
  Daemon daemon(options, R"({"<f5>": "x.flood"})", 10s);
  PeerReply endless = Peer::json("");
  endless.endless = true;
  daemon.peer().on("POST", "/api/actions/*", endless);
  daemon.settle();
  figures.flood_idle_kib = daemon.resident_kib();

  post::Keyboard keyboard;
  const std::vector<platform::KeyEvent> stroke = keyboard.tap("f5");
  for (std::size_t press = 0; press < kFlood; ++press) post::post_events(daemon.session(), stroke);
  std::size_t from = 0;
  for (std::size_t ended = 0; ended < kFlood; ++ended) {
    std::optional<std::size_t> line = daemon.wait_line(
        [](const std::string& text) { return text.starts_with("ERR  x.flood -> "); }, 300s, from);
    if (!line) throw std::runtime_error("an endless reply did not end with its ERR line");
    if (ended == 0) figures.flood_example = daemon.line(*line);
    from = *line + 1;
  }
  figures.flood_peak_kib = process_status(daemon.pid(), "VmHWM");
  figures.flood_after_kib = daemon.resident_kib_after();
  daemon.end();
}

// A reload from a very large key map to a small one gives the large one's memory back.
void measure_large_to_small_reload(const Options& options, Figures& figures) {
  Daemon daemon(options, many_bindings(100000), 300s);
  figures.large_rss_kib = daemon.resident_kib();
  const std::size_t from = daemon.line_count();
  daemon.replace_bindings(R"({"<f5>": "x.five"})");
  std::optional<std::size_t> changed = daemon.wait_line(CHANGED, 30s, from);
  if (!changed) throw std::runtime_error("the key map change was not seen");
  std::optional<std::size_t> done =
      daemon.wait_line(test::reloaded(daemon.run(), 1), 300s, *changed);
  if (!done) throw std::runtime_error("the reload did not finish");
  figures.large_reload_ms = Millis(daemon.read_at(*done) - daemon.read_at(*changed)).count();
  figures.large_after_kib = daemon.resident_kib_after();
  daemon.end();
}

// ---- Report. --------------------------------------------------------------------------------

const char* verdict(bool met) {
  return met ? "met" : "NOT MET";
}

void report(const Options& options, const Figures& f) {
  const double key_ratio = f.key_median_us / f.bare_median_us;
  const double key_p99_ratio = f.key_p99_us / f.bare_p99_us;
  // What the intervals need: watcher 2/s, listener slice 1/s, watchdog 1/3 s, health 1/10 s.
  const double needed = 2.0 + 1.0 + 1.0 / 3.0 + 1.0 / 10.0;
  const double mib = 1024.0;

  std::printf("Pelloro daemon figures (bundle %s)\n\n", options.bundle.c_str());
  std::printf("Key event -> request at the peer, %d samples each, interleaved:\n", options.samples);
  std::printf("  key event   median %8.1f us   p99 %8.1f us\n", f.key_median_us, f.key_p99_us);
  std::printf("  bare POST   median %8.1f us   p99 %8.1f us\n", f.bare_median_us, f.bare_p99_us);
  std::printf("  ratio       median %8.2f x    p99 %8.2f x\n\n", key_ratio, key_p99_ratio);

  std::printf("Start-up, process start -> \"Ctrl+C to quit\", 100 bindings, %d runs:\n",
              options.runs);
  std::printf("  median %.2f ms (min %.2f, max %.2f); a bare /bin/true start-to-end %.2f ms\n",
              f.start_median_ms, f.start_min_ms, f.start_max_ms, f.true_median_ms);
  std::printf("  with 10,000 bindings: %.1f ms (one run)\n\n", f.start_10k_ms);

  std::printf("Reload of 10,000 bindings, \"keymap.json changed\" -> \"Pelloro reloaded\":\n");
  std::printf("  median %.1f ms (max %.1f): load %.1f + build and print %.1f + swap %.1f ms\n\n",
              f.reload_median_ms, f.reload_max_ms, f.reload_load_ms, f.reload_build_ms,
              f.reload_swap_ms);

  std::printf("Memory (resident):\n");
  std::printf("  idle         %6.2f MiB (anonymous %.2f, file-backed %.2f); peak so far %.2f MiB\n",
              f.idle_rss_kib / mib, f.idle_anon_kib / mib, f.idle_file_kib / mib,
              f.idle_hwm_kib / mib);
  std::printf("               proportional %.2f MiB, private %.2f MiB; largest:",
              f.idle_pss_kib / mib, f.idle_private_kib / mib);
  for (const auto& [kib, name] : f.idle_largest) {
    std::printf(" %s %.2f;", std::filesystem::path(name).filename().c_str(), kib / mib);
  }
  std::printf("\n");
  std::printf(
      "  100 requests under way: %.2f MiB with %ld threads; peak %.2f MiB; after %.2f MiB\n",
      f.burst_rss_kib / mib, f.burst_threads, f.burst_hwm_kib / mib, f.after_rss_kib / mib);
  std::printf("  25 endless replies: idle %.2f MiB; peak %.2f MiB; after %.2f MiB\n",
              f.flood_idle_kib / mib, f.flood_peak_kib / mib, f.flood_after_kib / mib);
  std::printf("    e.g. %s\n", f.flood_example.c_str());
  std::printf("  100,000 bindings: %.2f MiB; reloaded to 1 binding (%.0f ms): %.2f MiB\n\n",
              f.large_rss_kib / mib, f.large_reload_ms, f.large_after_kib / mib);

  std::printf("Wake-ups while idle (context switches of all threads over %d s):\n",
              options.idle_seconds);
  std::printf("  total %.2f/s; the intervals need %.2f/s\n", f.wakeups_per_s, needed);
  static const char* const kRoles[] = {"main",    "signals",  "listener",
                                       "watcher", "watchdog", "health monitor"};
  std::size_t index = 0;
  for (const auto& [tid, rate] : f.wakeups_by_thread) {
    const char* role = index < std::size(kRoles) ? kRoles[index] : "other";
    std::printf("    thread %-8ld %-15s %.2f/s\n", tid, role, rate);
    ++index;
  }

  std::printf("\nTargets:\n");
  std::printf("  latency within 2x the bare POST (median)   %6.2f x      %s\n", key_ratio,
              verdict(key_ratio <= 2.0));
  std::printf("  start-up under 20 ms (median)              %6.2f ms     %s\n", f.start_median_ms,
              verdict(f.start_median_ms < 20.0));
  std::printf("  10,000-binding reload under 100 ms         %6.1f ms     %s\n", f.reload_median_ms,
              verdict(f.reload_median_ms < 100.0));
  std::printf("  idle RSS under 8 MiB                       %6.2f MiB    %s\n",
              f.idle_rss_kib / mib, verdict(f.idle_rss_kib < 8 * 1024));
  std::printf("  25 endless replies: peak under 256 MiB     %6.2f MiB    %s\n",
              f.flood_peak_kib / mib, verdict(f.flood_peak_kib < 256 * 1024));
  const long flood_left = f.flood_after_kib - f.flood_idle_kib;
  std::printf("    and after, within 16 MiB of idle         %+6.2f MiB    %s\n", flood_left / mib,
              verdict(flood_left <= 16 * 1024));
  const long reload_left = f.large_after_kib - f.idle_rss_kib;
  std::printf("  100,000 -> 1 binding reload: within 4 MiB of idle %+6.2f MiB %s\n",
              reload_left / mib, verdict(reload_left <= 4 * 1024));
  // A health probe is a whole HTTP exchange: allow it a few switches of its own.
  std::printf("  idle wake-ups only those the intervals need %5.2f/s      %s\n", f.wakeups_per_s,
              verdict(f.wakeups_per_s <= needed + 1.0));
}

}  // namespace
}  // namespace pelloro::bench

int main(int argc, char** argv) {
  using namespace pelloro::bench;
  try {
    const Options options = parse_options(argc, argv);
    Figures figures;
    std::fprintf(stderr, "measuring latency...\n");
    measure_latency(options, figures);
    std::fprintf(stderr, "measuring start-up...\n");
    measure_start_up(options, figures);
    std::fprintf(stderr, "measuring reloads...\n");
    measure_reload(options, figures);
    std::fprintf(stderr, "measuring memory and wake-ups...\n");
    measure_idle_and_burst(options, figures);
    std::fprintf(stderr, "measuring endless replies...\n");
    measure_endless_replies(options, figures);
    std::fprintf(stderr, "measuring a large-to-small reload...\n");
    measure_large_to_small_reload(options, figures);
    report(options, figures);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "daemon_bench: %s\n", e.what());
    return 1;
  }
}
