/*
 * Sets up an isolated daemon run for end-to-end tests and drives it. Construction gives the bundle
 * a private runtime folder holding a pelloro-session folder, plus a bin folder of shell scripts
 * named xdg-open and open that log their arguments. start then puts that bin first on PATH and
 * points XDG_RUNTIME_DIR at the runtime folder, so the daemon finds these scripts and this
 * session. Permission files and bindings are meant to be written before start. The waiting helpers
 * poll files or the daemon's threads, and the free functions at the end build the exact lines the
 * tests expect.
 */
#include "tests/support/daemon_harness.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

#include "tools/post/keyboard.h"
#include "tools/post/post.h"

namespace pelloro::test {
namespace {

namespace fs = std::filesystem;

// A command that appends its arguments, as one line, to `record` and ends at once.
void write_recorder(const std::string& path, const std::string& record) {
  {
    std::ofstream script(path, std::ios::trunc);
    // "$*" joins all the arguments with spaces, so each call appends exactly one line to the
    // record file.
    script << "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" << record << "'\n";
    // A write that fails is thrown here, before chmod makes a half-written script executable.
    if (!script.flush()) throw std::runtime_error("cannot write " + path);
  }
  ::chmod(path.c_str(), 0755);
}

// The file's presence is the grant, whatever it contains. fs::remove only returns false when the
// file is already gone, so revoking twice is harmless.
void set_file(const std::string& path, bool present) {
  if (present) {
    std::ofstream(path, std::ios::trunc).flush();
  } else {
    fs::remove(path);
  }
}

// Example: "a\n\nb\n" gives {"a", "", "b"}. A final newline adds no empty entry, and a missing
// file gives no lines.
std::vector<std::string> split_lines(const std::optional<std::string>& text) {
  std::vector<std::string> lines;
  if (!text) return lines;
  std::size_t start = 0;
  while (start < text->size()) {
    std::size_t end = text->find('\n', start);
    if (end == std::string::npos) end = text->size();
    lines.push_back(text->substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Polls `ready` every 20 ms until it holds or `timeout` passes: the files watched here are
// written by other processes, which signal nothing.
template <typename Ready>
bool poll_until(Ready ready, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // The condition is checked before the deadline, so a zero timeout still tests it once.
    if (ready()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // Returns nullopt only when the file cannot be opened, so callers can tell an absent file from
  // an empty one.
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

DaemonRun::DaemonRun() : DaemonRun(Permissions{}) {}

DaemonRun::DaemonRun(Permissions permissions) : DaemonRun(permissions, BundleRun::built_bundle()) {}

DaemonRun::DaemonRun(Permissions permissions, const std::string& bundle)
    : bundle_(bundle),
      runtime_(bundle_.path("runtime")),
      session_(runtime_ + "/pelloro-session"),
      bin_(bundle_.path("bin")) {
  fs::create_directories(session_);
  // The session refuses folders that others can write, whatever the umask made of them.
  fs::permissions(runtime_, fs::perms::owner_all);
  fs::permissions(session_, fs::perms::owner_all);
  fs::create_directories(bin_);
  write_recorder(bin_ + "/xdg-open", bundle_.path("xdg-open.log"));
  write_recorder(bin_ + "/open", bundle_.path("open.log"));
  // Both permission files are written at construction, so a run starts granted unless Permissions
  // says otherwise.
  set_input_monitoring(permissions.input_monitoring);
  set_accessibility(permissions.accessibility);
  // These default answers let every test reach the peer. A test that needs other answers replaces
  // them with peer().on.
  peer_.on("GET", "/api/health", Peer::json(R"({"ok": true})"));
  peer_.on("POST", "/api/actions/*", Peer::json(R"({"ok": true, "result": "done"})"));
}

void DaemonRun::set_input_monitoring(bool granted) const {
  set_file(session_ + "/input-monitoring", granted);
}

void DaemonRun::set_accessibility(bool granted) const {
  set_file(session_ + "/accessibility", granted);
}

void DaemonRun::write_bindings(const std::string& bindings) const {
  bundle_.write_keymap(R"({"server": ")" + peer_.base_url() + R"(", "bindings": )" + bindings +
                       "}");
}

void DaemonRun::start(const std::vector<std::string>& args, const BundleRun::Environment& extra,
                      const std::optional<std::string>& program) {
  const char* path = std::getenv("PATH");
  BundleRun::Environment environment = extra;
  environment["XDG_RUNTIME_DIR"] = runtime_;
  // If PATH is unset, it falls back to /usr/bin:/bin, with the recorders still ahead of those
  // folders.
  environment["PATH"] = bin_ + ":" + (path != nullptr ? path : "/usr/bin:/bin");
  bundle_.start(args, environment, program);
}

bool DaemonRun::wait_line(const std::string& text, std::chrono::milliseconds timeout,
                          std::size_t from) const {
  // from skips output lines before that index, so a line printed earlier cannot satisfy the wait.
  return bundle_.wait_for_line(BundleRun::Stream::out, text, timeout, from).has_value();
}

::testing::AssertionResult DaemonRun::wait_main_loop(std::chrono::milliseconds timeout) const {
  return wait_threads(main_thread_asleep, "main thread asleep", timeout);
}

::testing::AssertionResult DaemonRun::wait_threads(const ThreadsReady& ready,
                                                   const std::string& what,
                                                   std::chrono::milliseconds timeout) const {
  // A pid of 0 means start was never called, so there are no threads to inspect.
  if (bundle_.pid() == 0) return ::testing::AssertionFailure() << "the daemon was not started";
  return wait_for_threads(bundle_.pid(), ready, what, timeout);
}

bool DaemonRun::wait_for_tap(std::chrono::milliseconds timeout) const {
  return poll_until(
      [&] {
        // Passing an error_code makes a missing taps folder iterate as empty instead of throwing,
        // so the wait keeps polling until the folder appears.
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(session_ + "/taps", error)) {
          if (entry.path().extension() == ".sock") return true;
        }
        return false;
      },
      timeout);
}

std::size_t DaemonRun::press(const std::string& chord) const {
  post::Keyboard keyboard;
  // The tests expect 1 from each single key press.
  return post::post_events(session_, keyboard.chord(chord));
}

std::vector<std::string> DaemonRun::opened_urls() const {
  return split_lines(read_file(bundle_.path("xdg-open.log")));
}

std::vector<std::string> DaemonRun::started_settings() const {
  return split_lines(read_file(bundle_.path("open.log")));
}

bool DaemonRun::wait_opened(std::size_t count, std::chrono::milliseconds timeout) const {
  // Uses >= so that extra openings beyond count still satisfy the wait.
  return poll_until([&] { return opened_urls().size() >= count; }, timeout);
}

bool DaemonRun::wait_settings(std::size_t count, std::chrono::milliseconds timeout) const {
  return poll_until([&] { return started_settings().size() >= count; }, timeout);
}

std::optional<std::string> DaemonRun::pid_file() const {
  return read_file(bundle_.path("daemon.pid"));
}

std::optional<std::string> DaemonRun::requests() const {
  return read_file(session_ + "/requests");
}

BundleRun::Exit exited(int code) {
  // An exit with this code and an empty second field, matching what wait_exit returns for a normal
  // exit.
  return {code, std::nullopt};
}

std::string listening(const DaemonRun& run, int count) {
  // The text must match the daemon's line exactly, including the peer's base URL.
  return "Pelloro listening on " + std::to_string(count) + " hotkeys -> " + run.peer().base_url();
}

std::string reloaded(const DaemonRun& run, int count) {
  return "Pelloro reloaded " + std::to_string(count) + " hotkeys -> " + run.peer().base_url();
}

}  // namespace pelloro::test
