#include "daemon/transfers.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace pelloro {
namespace {

using Clock = Transfer::Clock;
using std::chrono::milliseconds;

// The longest single wait of the driving thread when nothing else bounds it.
constexpr milliseconds LONGEST_WAIT{1000};

// One exchange handed to the engine; lives on its caller's stack until it is done.
struct Slot {
  Transfer* transfer;
  bool done = false;  // guarded by the engine's mutex; the caller returns once it is set
};

// At most one thread at a time drives the multi handle: it adds the exchanges that have
// arrived, moves every exchange along and ends those that are over, and hands the role on
// once its own exchange is done. Every other caller sleeps until its exchange is done or the
// role is free.
class Engine {
 public:
  Engine() : multi_(curl_multi_init()) {
    // HTTP/1.1, one connection per exchange: nothing is ever waited for to be shared.
    if (multi_) curl_multi_setopt(multi_, CURLMOPT_PIPELINING, CURLPIPE_NOTHING);
  }

  void run(Transfer& transfer) {
    if (!multi_) {
      transfer.result = CURLE_FAILED_INIT;
      transfer.engine_error = "could not set up the HTTP client";
      return;
    }
    Slot slot{&transfer};
    curl_easy_setopt(transfer.easy, CURLOPT_PRIVATE, &slot);
    std::unique_lock<std::mutex> hold(mutex_);
    arrived_.push_back(&slot);
    if (driving_) curl_multi_wakeup(multi_);  // the driver picks it up at once
    changed_.wait(hold, [&] { return slot.done || !driving_; });
    if (slot.done) return;
    driving_ = true;
    hold.unlock();
    drive(slot);
    hold.lock();
    driving_ = false;
    // Whoever still waits takes the role over, with the exchanges still under way.
    changed_.notify_all();
  }

 private:
  // Runs until `mine` is done. Nothing in it throws but a failed allocation, which ends the
  // process: the exchanges on the handle would otherwise be left to no one.
  void drive(Slot& mine) noexcept {
    std::vector<Slot*> over;
    for (;;) {
      take_arrivals(over);
      int running = 0;
      CURLMcode code = curl_multi_perform(multi_, &running);
      if (code != CURLM_OK) fail_all(code, over);
      collect_finished(over);
      const milliseconds wait = end_idle(over);
      if (!over.empty() && announce(over, mine)) return;
      code = curl_multi_poll(multi_, nullptr, 0, static_cast<int>(wait.count()), nullptr);
      if (code != CURLM_OK) fail_all(code, over);
    }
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
      }
    }
    changed_.notify_all();
    over.clear();
    return mine_over;
  }

  CURLM* const multi_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool driving_ = false;        // guarded by mutex_
  std::vector<Slot*> arrived_;  // guarded by mutex_: handed in, not yet on the multi handle
  std::vector<Slot*> active_;   // the driver's alone: on the multi handle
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
