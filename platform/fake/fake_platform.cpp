#include "platform/fake/fake_platform.h"

#include <algorithm>

namespace pelloro::platform {

class FakePlatform::Tap : public EventTap {
 public:
  explicit Tap(FakePlatform& owner) : owner_(owner) {}
  // Unlisting here means push() never touches a destroyed tap. The notify lets wait_for_taps
  // recheck the count.
  ~Tap() override {
    std::lock_guard<std::mutex> hold(owner_.mutex_);
    auto& taps = owner_.taps_;
    taps.erase(std::remove(taps.begin(), taps.end(), this), taps.end());
    owner_.changed_.notify_all();
  }

  void enable() override {
    std::lock_guard<std::mutex> hold(owner_.mutex_);
    owner_.taps_.push_back(this);
    owner_.changed_.notify_all();
  }

  SliceResult run_slice(std::chrono::milliseconds slice,
                        const std::function<void(const KeyEvent&)>& on_event) override {
    // The deadline is fixed before waiting, so events arriving during the slice do not extend it.
    auto deadline = std::chrono::steady_clock::now() + slice;
    std::unique_lock<std::mutex> hold(owner_.mutex_);
    for (;;) {
      // The flag is consumed, so only one run_slice returns kStopped. A stop() made before
      // run_slice makes it return at once.
      if (stopped_) {
        stopped_ = false;
        return SliceResult::kStopped;
      }
      if (!queue_.empty()) {
        KeyEvent event = std::move(queue_.front());
        queue_.pop_front();
        // The event is moved out first and the lock is released during the callback. The callback
        // can then call push() or stop() without deadlock. If it throws, the event is already gone
        // from the queue.
        hold.unlock();
        on_event(event);
        hold.lock();
        continue;
      }
      // Every tap shares `changed_`, so pushes to other taps and setter-free notifications also
      // wake this loop. It returns kTimedOut only when the deadline has passed and nothing is
      // pending.
      if (owner_.changed_.wait_until(hold, deadline) == std::cv_status::timeout && queue_.empty() &&
          !stopped_) {
        return SliceResult::kTimedOut;
      }
    }
  }

  void stop() override {
    std::lock_guard<std::mutex> hold(owner_.mutex_);
    stopped_ = true;
    owner_.changed_.notify_all();
  }

  // The caller must hold owner_.mutex_. Only push() calls this.
  void deliver(const KeyEvent& event) { queue_.push_back(event); }

 private:
  FakePlatform& owner_;
  std::deque<KeyEvent> queue_;  // guarded by owner_.mutex_
  bool stopped_ = false;        // guarded by owner_.mutex_
};

void FakePlatform::set_listen_access(bool granted) {
  std::lock_guard<std::mutex> hold(mutex_);
  listen_access_ = granted;
}
void FakePlatform::set_trusted(bool trusted) {
  std::lock_guard<std::mutex> hold(mutex_);
  trusted_ = trusted;
}
void FakePlatform::set_has_listen_access_api(bool available) {
  std::lock_guard<std::mutex> hold(mutex_);
  has_listen_api_ = available;
}
void FakePlatform::set_has_accessibility_api(bool available) {
  std::lock_guard<std::mutex> hold(mutex_);
  has_ax_api_ = available;
}
void FakePlatform::set_taps_creatable(bool creatable) {
  std::lock_guard<std::mutex> hold(mutex_);
  taps_creatable_ = creatable;
}

// Events pushed while no tap is enabled are dropped.
void FakePlatform::push(const KeyEvent& event) {
  std::lock_guard<std::mutex> hold(mutex_);
  for (Tap* tap : taps_) tap->deliver(event);
  changed_.notify_all();
}

// The predicate form rechecks after each wakeup, including the notifications from enable() and the
// Tap destructor.
bool FakePlatform::wait_for_taps(std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> hold(mutex_);
  return changed_.wait_for(hold, timeout, [&] { return taps_.size() >= count; });
}

std::size_t FakePlatform::live_taps() {
  std::lock_guard<std::mutex> hold(mutex_);
  return taps_.size();
}

int FakePlatform::listen_requests() {
  std::lock_guard<std::mutex> hold(mutex_);
  return listen_requests_;
}
std::vector<std::string> FakePlatform::opened_urls() {
  std::lock_guard<std::mutex> hold(mutex_);
  return opened_urls_;
}
std::vector<std::string> FakePlatform::started_openers() {
  std::lock_guard<std::mutex> hold(mutex_);
  return started_openers_;
}

bool FakePlatform::has_listen_access_api() {
  std::lock_guard<std::mutex> hold(mutex_);
  return has_listen_api_;
}
bool FakePlatform::preflight_listen_event_access() {
  std::lock_guard<std::mutex> hold(mutex_);
  return listen_access_;
}
// This only counts the request and never changes `listen_access_`.
void FakePlatform::request_listen_event_access() {
  std::lock_guard<std::mutex> hold(mutex_);
  ++listen_requests_;
}
bool FakePlatform::has_accessibility_api() {
  std::lock_guard<std::mutex> hold(mutex_);
  return has_ax_api_;
}
bool FakePlatform::is_process_trusted() {
  std::lock_guard<std::mutex> hold(mutex_);
  return trusted_;
}
// The new tap is not live until its enable(). Both flags are read at creation, so later changes
// leave existing taps alone.
std::unique_ptr<EventTap> FakePlatform::create_event_tap() {
  std::lock_guard<std::mutex> hold(mutex_);
  if (!listen_access_ || !taps_creatable_) return nullptr;
  return std::make_unique<Tap>(*this);
}
// Recorded for tests to read back through opened_urls(). Nothing is opened.
void FakePlatform::open_url(const std::string& url) {
  std::lock_guard<std::mutex> hold(mutex_);
  opened_urls_.push_back(url);
}
void FakePlatform::start_settings_opener(const std::string& address) {
  std::lock_guard<std::mutex> hold(mutex_);
  started_openers_.push_back(address);
}

}  // namespace pelloro::platform
