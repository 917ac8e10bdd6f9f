#include "daemon/transfers.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace pelloro {
namespace {

using Clock = Transfer::Clock;
using std::chrono::milliseconds;

// The longest single wait of the driving thread when nothing else bounds it.
constexpr milliseconds LONGEST_WAIT{1000};

// One exchange handed to the engine; lives on its caller's stack until it is done.
struct Slot {
  explicit Slot(Transfer& exchange) : transfer(&exchange) {}

  Transfer* transfer;
  bool done = false;  // guarded by the engine's mutex; the caller returns once it is set
  // Its caller's own wake-up, so that one exchange ending wakes one thread, not all of them.
  // Notified with the engine's mutex held: the caller cannot return and take the slot away
  // in the meantime.
  std::condition_variable wake;
};

// At most one thread at a time drives the multi handle: it adds the exchanges that have
// arrived, moves along those whose sockets are ready or whose libcurl timer is due, ends
// those that are over, and hands the role on once its own exchange is done. Every other
// caller sleeps until its exchange is done or the role is free. The sockets are watched
// through epoll, so a wake-up costs the same with one exchange under way as with a thousand.
class Engine {
 public:
  Engine()
      : multi_(curl_multi_init()),
        epoll_(::epoll_create1(EPOLL_CLOEXEC)),
        wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    epoll_event arrival{};
    arrival.events = EPOLLIN;
    arrival.data.fd = wake_;
    if (!multi_ || epoll_ < 0 || wake_ < 0 ||
        ::epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &arrival) != 0) {
      usable_ = false;
      return;
    }
    // HTTP/1.1, one connection per exchange: nothing is ever waited for to be shared.
    curl_multi_setopt(multi_, CURLMOPT_PIPELINING, CURLPIPE_NOTHING);
    curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, on_socket);
    curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, on_timer);
    curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
  }

  void run(Transfer& transfer) {
    if (!usable_) {
      transfer.result = CURLE_FAILED_INIT;
      transfer.engine_error = "could not set up the HTTP client";
      return;
    }
    Slot slot(transfer);
    curl_easy_setopt(transfer.easy, CURLOPT_PRIVATE, &slot);
    std::unique_lock<std::mutex> hold(mutex_);
    arrived_.push_back(&slot);
    if (driving_) {
      // The driver picks it up at once.
      const std::uint64_t one = 1;
      [[maybe_unused]] ssize_t written = ::write(wake_, &one, sizeof one);
    }
    slot.wake.wait(hold, [&] { return slot.done || !driving_; });
    if (slot.done) return;
    driving_ = true;
    hold.unlock();
    drive(slot);
    hold.lock();
    driving_ = false;
    // The caller of an exchange still under way takes the role over.
    Slot* successor = !active_.empty()    ? active_.front()
                      : !arrived_.empty() ? arrived_.front()
                                          : nullptr;
    if (successor) successor->wake.notify_one();
  }

 private:
  // Runs until `mine` is done. Nothing in it throws but a failed allocation, which ends the
  // process: the exchanges on the handle would otherwise be left to no one.
  void drive(Slot& mine) noexcept {
    std::vector<Slot*> over;
    epoll_event events[64];
    for (;;) {
      take_arrivals(over);
      collect_finished(over);
      milliseconds wait = end_idle(over);
      if (!over.empty() && announce(over, mine)) return;
      if (timer_) {
        const auto due = std::chrono::ceil<milliseconds>(*timer_ - Clock::now());
        wait = std::clamp(due, milliseconds(0), wait);
      }
      const int ready =
          ::epoll_wait(epoll_, events, std::size(events), static_cast<int>(wait.count()));
      for (int i = 0; i < ready; ++i) {
        if (events[i].data.fd == wake_) {
          std::uint64_t count = 0;
          [[maybe_unused]] ssize_t drained = ::read(wake_, &count, sizeof count);
          continue;
        }
        int flags = 0;
        if (events[i].events & EPOLLIN) flags |= CURL_CSELECT_IN;
        if (events[i].events & EPOLLOUT) flags |= CURL_CSELECT_OUT;
        if (events[i].events & (EPOLLERR | EPOLLHUP)) flags |= CURL_CSELECT_ERR;
        act(events[i].data.fd, flags, over);
      }
      if (timer_ && Clock::now() >= *timer_) {
        timer_.reset();
        act(CURL_SOCKET_TIMEOUT, 0, over);
      }
    }
  }

  void act(curl_socket_t socket, int flags, std::vector<Slot*>& over) {
    int running = 0;
    const CURLMcode code = curl_multi_socket_action(multi_, socket, flags, &running);
    if (code != CURLM_OK) fail_all(code, over);
  }

  // libcurl says which sockets to watch for what.
  static int on_socket(CURL*, curl_socket_t socket, int what, void* user, void*) {
    auto& engine = *static_cast<Engine*>(user);
    epoll_event event{};
    event.data.fd = socket;
    if (what == CURL_POLL_REMOVE) {
      ::epoll_ctl(engine.epoll_, EPOLL_CTL_DEL, socket, &event);
      return 0;
    }
    if (what == CURL_POLL_IN || what == CURL_POLL_INOUT) event.events |= EPOLLIN;
    if (what == CURL_POLL_OUT || what == CURL_POLL_INOUT) event.events |= EPOLLOUT;
    if (::epoll_ctl(engine.epoll_, EPOLL_CTL_MOD, socket, &event) != 0 && errno == ENOENT) {
      ::epoll_ctl(engine.epoll_, EPOLL_CTL_ADD, socket, &event);
    }
    return 0;
  }

  // libcurl says when it next wants to be called without a ready socket.
  static int on_timer(CURLM*, long timeout_ms, void* user) {
    auto& engine = *static_cast<Engine*>(user);
    if (timeout_ms < 0) {
      engine.timer_.reset();
    } else {
      engine.timer_ = Clock::now() + milliseconds(timeout_ms);
    }
    return 0;
  }

  void take_arrivals(std::vector<Slot*>& over) {
    std::vector<Slot*> arrived;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      arrived.swap(arrived_);
    }
    for (Slot* slot : arrived) {
      CURLMcode code = curl_multi_add_handle(multi_, slot->transfer->easy);
      if (code == CURLM_OK) {
        active_.push_back(slot);
      } else {
        slot->transfer->result = CURLE_FAILED_INIT;
        slot->transfer->engine_error = curl_multi_strerror(code);
        over.push_back(slot);
      }
    }
  }

  void end(Slot* slot, std::vector<Slot*>& over) {
    curl_multi_remove_handle(multi_, slot->transfer->easy);
    active_.erase(std::find(active_.begin(), active_.end(), slot));
    over.push_back(slot);
  }

  void collect_finished(std::vector<Slot*>& over) {
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
      if (message->msg != CURLMSG_DONE) continue;
      CURL* easy = message->easy_handle;
      const CURLcode result = message->data.result;
      char* slot_address = nullptr;
      curl_easy_getinfo(easy, CURLINFO_PRIVATE, &slot_address);
      auto* slot = reinterpret_cast<Slot*>(slot_address);
      slot->transfer->result = result;
      end(slot, over);
    }
  }

  // Ends the exchanges that have waited for data too long; returns how long the next wait
  // may last so that none of the others overstays its limit.
  milliseconds end_idle(std::vector<Slot*>& over) {
    milliseconds wait = LONGEST_WAIT;
    const Clock::time_point now = Clock::now();
    for (std::size_t i = 0; i < active_.size();) {
      Transfer& transfer = *active_[i]->transfer;
      if (!transfer.connected) {
        ++i;
        continue;
      }
      const auto idle = now - transfer.last_activity;
      if (idle >= transfer.idle_limit) {
        transfer.idle_timed_out = true;
        transfer.result = CURLE_OPERATION_TIMEDOUT;
        end(active_[i], over);  // removes it from active_
        continue;
      }
      wait = std::min(wait, std::chrono::ceil<milliseconds>(transfer.idle_limit - idle));
      ++i;
    }
    return wait;
  }

  // The shared handle failed: every exchange on it ends with that error.
  void fail_all(CURLMcode code, std::vector<Slot*>& over) {
    while (!active_.empty()) {
      Slot* slot = active_.back();
      slot->transfer->result = CURLE_FAILED_INIT;
      slot->transfer->engine_error = curl_multi_strerror(code);
      end(slot, over);
    }
  }

  // Wakes the callers of the exchanges in `over`, which may then return at once and take
  // their slots with them. True when `mine` was among them.
  bool announce(std::vector<Slot*>& over, const Slot& mine) {
    bool mine_over = false;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      for (Slot* slot : over) {
        mine_over = mine_over || slot == &mine;
        slot->done = true;
        slot->wake.notify_one();
      }
    }
    over.clear();
    return mine_over;
  }

  CURLM* const multi_;
  const int epoll_;
  const int wake_;  // an eventfd, written when an exchange arrives while another thread drives
  bool usable_ = true;
  std::optional<Clock::time_point> timer_;  // the driver's alone: libcurl's next deadline
  std::mutex mutex_;
  bool driving_ = false;        // guarded by mutex_
  std::vector<Slot*> arrived_;  // guarded by mutex_: handed in, not yet on the multi handle
  // On the multi handle: the driver's alone, and its successor's once the role is handed on.
  std::vector<Slot*> active_;
};

Engine& engine() {
  // Never destroyed: detached sender threads may be in an exchange while the process ends.
  static Engine* const shared = new Engine();
  return *shared;
}

}  // namespace

void run_transfer(Transfer& transfer) {
  engine().run(transfer);
}

}  // namespace pelloro
