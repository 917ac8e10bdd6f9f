// Runs the HTTP exchanges under way on one shared libcurl multi handle, so that an exchange
// holds no descriptor but its connection's (every multi handle owns a socket pair). It has no
// thread of its own: the threads that wait for their exchanges take turns driving it.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <string>

namespace pelloro {

struct Transfer {
  using Clock = std::chrono::steady_clock;

  CURL* easy = nullptr;  // set up and owned by the caller
  // Once connected, the exchange fails when no byte has moved for this long; before, the
  // easy handle's own connection time-out applies.
  std::chrono::milliseconds idle_limit{5000};

  // Kept up to date by the easy handle's callbacks (which run on the driving thread).
  bool connected = false;
  Clock::time_point last_activity = Clock::now();

  // The outcome, once run_transfer has returned.
  CURLcode result = CURLE_OK;
  bool idle_timed_out = false;
  std::string engine_error;  // when the shared handle itself failed
};

// Runs `transfer` to its end. The calling thread blocks meanwhile and may move other
// exchanges along too; no exchange waits for another one to end.
void run_transfer(Transfer& transfer);

}  // namespace pelloro
