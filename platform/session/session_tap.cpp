#include "platform/session/session_tap.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <limits>

#include "platform/session/event_datagram.h"
#include "platform/session/private_folder.h"
#include "platform/session/tap_socket.h"

namespace pelloro::platform {
namespace {

using Clock = std::chrono::steady_clock;

// Datagrams hold one small JSON object; anything longer than this is no event.
constexpr std::size_t kReceiveBuffer = 64 * 1024;

// Numbers the taps of this process, so that each socket name is new.
std::atomic<unsigned long long> tap_counter{0};

// The event types the tap listens to; a session tap sees no others.
bool listened_type(int type) {
  return type == kKeyDown || type == kKeyUp || type == kFlagsChanged || type == kSystemDefined;
}

}  // namespace

std::unique_ptr<SessionTap> SessionTap::create(const std::string& taps) {
  if (::mkdir(taps.c_str(), 0700) != 0 && errno != EEXIST) return nullptr;
  const int folder_fd = ::open(taps.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folder_fd < 0) return nullptr;
  std::string name = std::to_string(::getpid()) + "-" + std::to_string(++tap_counter) + ".sock";
  sockaddr_un address{};
  socklen_t length = 0;
  if (!is_private_folder(folder_fd) || !tap_address(taps, folder_fd, name, address, length)) {
    ::close(folder_fd);
    return nullptr;
  }
  const int wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd < 0) {
    ::close(folder_fd);
    return nullptr;
  }
  return std::unique_ptr<SessionTap>(new SessionTap(taps, folder_fd, wake_fd, std::move(name)));
}

SessionTap::SessionTap(std::string folder, int folder_fd, int wake_fd, std::string name)
    : folder_(std::move(folder)),
      folder_fd_(folder_fd),
      wake_fd_(wake_fd),
      name_(std::move(name)) {}

SessionTap::~SessionTap() {
  if (socket_fd_ >= 0) {
    // Unlinked before closing: a poster then finds no file rather than a refusing one.
    ::unlinkat(folder_fd_, name_.c_str(), 0);
    ::close(socket_fd_);
  }
  ::close(wake_fd_);
  ::close(folder_fd_);
}

void SessionTap::enable() {
  if (enabled_) return;
  enabled_ = true;
  buffer_.resize(kReceiveBuffer);
  const int sock = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (sock < 0) return;
  if (!bind_in_place(sock)) {
    ::close(sock);
    return;
  }
  socket_fd_ = sock;
}

// Whoever can write to the socket can send it key events, so it must be the user's alone
// (0600) from the moment anyone can reach it, whatever the umask. A socket bound under its
// name would be reachable, with the umask's mode, before a chmod. So it is bound in a staging
// folder of its own that only the user can enter, given its mode there and then renamed into
// its place, where it appears whole; no process-wide umask is touched.
bool SessionTap::bind_in_place(int sock) {
  constexpr const char* kStaged = "s";
  const std::string staging = "." + name_ + ".bind";
  // Only an earlier process with this pid, ended between two of these steps, leaves these.
  ::unlinkat(folder_fd_, (staging + "/" + kStaged).c_str(), 0);
  ::unlinkat(folder_fd_, staging.c_str(), AT_REMOVEDIR);
  // The umask can only narrow 0700; the chmod gives the user back what a strict one took.
  if (::mkdirat(folder_fd_, staging.c_str(), 0700) != 0) return false;
  const int staging_fd =
      ::fchmodat(folder_fd_, staging.c_str(), 0700, 0) == 0
          ? ::openat(folder_fd_, staging.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
          : -1;
  bool placed = false;
  if (staging_fd >= 0) {
    sockaddr_un address{};
    socklen_t length = 0;
    const bool bound = tap_address(folder_ + "/" + staging, staging_fd, kStaged, address, length) &&
                       ::bind(sock, reinterpret_cast<const sockaddr*>(&address), length) == 0;
    // The rename replaces a socket that an earlier process with this pid left under the name.
    placed = bound && ::fchmodat(staging_fd, kStaged, 0600, 0) == 0 &&
             ::renameat(staging_fd, kStaged, folder_fd_, name_.c_str()) == 0;
    if (bound && !placed) ::unlinkat(staging_fd, kStaged, 0);
    ::close(staging_fd);
  }
  ::unlinkat(folder_fd_, staging.c_str(), AT_REMOVEDIR);
  return placed;
}

bool SessionTap::take_stop() {
  std::uint64_t count = 0;
  return ::read(wake_fd_, &count, sizeof(count)) == static_cast<ssize_t>(sizeof(count));
}

void SessionTap::stop() {
  const std::uint64_t one = 1;
  // Cannot fail short of the counter overflowing, and then a stop is pending anyway.
  [[maybe_unused]] const ssize_t written = ::write(wake_fd_, &one, sizeof(one));
}

SessionTap::Received SessionTap::receive_one(const std::function<void(const KeyEvent&)>& on_event) {
  for (;;) {
    // MSG_TRUNC gives the datagram's real length, so an oversized one is recognised.
    const ssize_t size =
        ::recv(socket_fd_, buffer_.data(), buffer_.size(), MSG_DONTWAIT | MSG_TRUNC);
    if (size < 0) {
      if (errno == EINTR) continue;
      return errno == EAGAIN || errno == EWOULDBLOCK ? Received::kNothing : Received::kFailed;
    }
    if (static_cast<std::size_t>(size) > buffer_.size()) return Received::kOne;  // dropped
    const auto event =
        decode_event(std::string_view(buffer_.data(), static_cast<std::size_t>(size)));
    if (event && listened_type(event->type)) on_event(*event);
    return Received::kOne;
  }
}

SliceResult SessionTap::run_slice(std::chrono::milliseconds slice,
                                  const std::function<void(const KeyEvent&)>& on_event) {
  const auto deadline = Clock::now() + slice;
  for (;;) {
    if (take_stop()) return SliceResult::kStopped;
    if (socket_fd_ < 0) return SliceResult::kFinished;
    const Received received = receive_one(on_event);
    if (received == Received::kFailed) return SliceResult::kFinished;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return SliceResult::kTimedOut;
    if (received == Received::kOne) continue;
    pollfd waits[2] = {{wake_fd_, POLLIN, 0}, {socket_fd_, POLLIN, 0}};
    const auto timeout =
        std::min<std::chrono::milliseconds::rep>(left.count(), std::numeric_limits<int>::max());
    const int ready = ::poll(waits, 2, static_cast<int>(timeout));
    if (ready < 0 && errno != EINTR) return SliceResult::kFinished;
    if ((waits[1].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return SliceResult::kFinished;
  }
}

}  // namespace pelloro::platform
