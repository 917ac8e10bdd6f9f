// Posting events to every live tap of a simulated session.
#pragma once

#include <chrono>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace pelloro::post {

// How long a tap's full queue may keep one datagram waiting before posting fails.
inline constexpr std::chrono::milliseconds kRoomWait{2000};

// A datagram that could not be handed to a live tap (queue still full after the wait, a
// socket that cannot be reached). The other taps got it all the same.
class PostError : public std::runtime_error {
 public:
  PostError(const std::string& what, std::size_t delivered)
      : std::runtime_error(what), delivered_(delivered) {}
  // How many taps received the datagram.
  std::size_t delivered() const { return delivered_; }

 private:
  std::size_t delivered_;
};

// Sends `datagram` unchanged to every socket in <session>/taps/, waiting up to `room_wait`
// per tap for room in its queue. A socket whose process has gone (connection refused) is
// removed. Returns how many taps received it; 0 when none is listening. Throws PostError.
std::size_t post_datagram(const std::string& session, std::string_view datagram,
                          std::chrono::milliseconds room_wait = kRoomWait);

// post_datagram with the event encoded. Throws PostError, or std::invalid_argument for chars
// that are not UTF-8.
std::size_t post_event(const std::string& session, const platform::KeyEvent& event,
                       std::chrono::milliseconds room_wait = kRoomWait);

// Posts the events in order; returns the smallest number of taps that received one (0 for
// no events). Throws as post_event, at the first event that fails.
std::size_t post_events(const std::string& session, const std::vector<platform::KeyEvent>& events,
                        std::chrono::milliseconds room_wait = kRoomWait);

}  // namespace pelloro::post
