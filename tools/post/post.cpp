/*
 * Delivers one datagram to each Unix datagram socket in a session's taps folder. post_datagram
 * opens the folder, and list_sockets collects the sockets sorted by name with their device and
 * inode. deliver() then connects to each socket and sends, waiting a bounded time for queue room.
 * A refused connection calls remove_stale, which unlinks the file only if it is still the same
 * inode. Failures of single taps are collected and thrown together as one PostError after every
 * tap was tried, along with the count delivered. post_event and post_events encode KeyEvents
 * through encode_event on top of this.
 */
#include "tools/post/post.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "platform/session/tap_socket.h"
#include "tools/post/event_json.h"

namespace pelloro::post {
namespace {

using Clock = std::chrono::steady_clock;

// Owns one descriptor and closes it when destroyed if it is non-negative, so a failed socket() or
// open() returning -1 needs no special case. Copying is deleted so the descriptor is closed only
// once.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

std::string error_text(int error) {
  return std::strerror(error);
}

struct Entry {
  std::string name;
  dev_t device;
  ino_t inode;
};

// The sockets in the taps folder, by name so that every poster reaches them in one order.
std::vector<Entry> list_sockets(int folder_fd, const std::string& folder) {
  // A second descriptor is opened because fdopendir takes ownership and closedir closes it.
  // folder_fd stays open for fstatat and unlinkat.
  const int listing_fd = ::openat(folder_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = listing_fd < 0 ? nullptr : ::fdopendir(listing_fd);
  if (dir == nullptr) {
    // errno is saved before close() can overwrite it.
    const int error = errno;
    if (listing_fd >= 0) ::close(listing_fd);
    throw PostError("cannot list " + folder + ": " + error_text(error), 0);
  }
  std::vector<Entry> entries;
  while (const dirent* entry = ::readdir(dir)) {
    struct stat info {};
    // Symlinks, ".", ".." and regular files are skipped, since only entries that are themselves
    // sockets pass the check.
    if (::fstatat(folder_fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISSOCK(info.st_mode)) {
      // The device and inode let remove_stale tell this file from one bound later under the same
      // name.
      entries.push_back({entry->d_name, info.st_dev, info.st_ino});
    }
  }
  ::closedir(dir);
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return entries;
}

// A socket that refuses is left by a process that ended without removing it. Only that same
// file is removed, never one bound under the name since.
void remove_stale(int folder_fd, const Entry& entry) {
  struct stat info {};
  if (::fstatat(folder_fd, entry.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
      info.st_dev == entry.device && info.st_ino == entry.inode) {
    ::unlinkat(folder_fd, entry.name.c_str(), 0);
  }
}

enum class Outcome { kDelivered, kGone };

// These errors mean the receiving end is gone, rather than busy or broken.
bool peer_gone(int error) {
  return error == ECONNREFUSED || error == ECONNRESET || error == EPIPE || error == ENOTCONN;
}

// Hands `datagram` to one tap. Throws std::runtime_error when the tap is there but does not
// take it.
Outcome deliver(int folder_fd, const std::string& folder, const Entry& entry,
                std::string_view datagram, std::chrono::milliseconds room_wait) {
  const std::string where = "tap " + entry.name + " in " + folder;
  Fd sock(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (sock.get() < 0) throw std::runtime_error(where + ": socket: " + error_text(errno));
  sockaddr_un address{};
  socklen_t length = 0;
  // An address that cannot be built is reported as this tap's failure, not skipped.
  if (!platform::tap_address(folder, folder_fd, entry.name, address, length)) {
    throw std::runtime_error(where + ": path too long");
  }
  // Connected, the socket reports room in the tap's queue through poll().
  if (::connect(sock.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0) {
    const int error = errno;
    // A refused connect to a socket file means nothing is bound to it any more.
    if (error == ECONNREFUSED) {
      remove_stale(folder_fd, entry);
      return Outcome::kGone;
    }
    if (error == ENOENT) return Outcome::kGone;  // its tap ended meanwhile
    throw std::runtime_error(where + ": connect: " + error_text(error));
  }
  // The deadline is fixed once, so room_wait bounds the total wait for this tap across every
  // retry.
  const auto deadline = Clock::now() + room_wait;
  for (;;) {
    // MSG_DONTWAIT keeps send from blocking so that poll does the waiting. MSG_NOSIGNAL turns a
    // closed peer into EPIPE instead of SIGPIPE.
    if (::send(sock.get(), datagram.data(), datagram.size(), MSG_DONTWAIT | MSG_NOSIGNAL) >= 0) {
      return Outcome::kDelivered;
    }
    const int error = errno;
    // An interrupted send is retried at once without checking the deadline.
    if (error == EINTR) continue;
    if (peer_gone(error)) {
      if (error == ECONNREFUSED) remove_stale(folder_fd, entry);
      return Outcome::kGone;
    }
    if (error != EAGAIN && error != EWOULDBLOCK) {
      throw std::runtime_error(where + ": send: " + error_text(error));
    }
    // Rounding up keeps a remainder such as 0.4 ms as 1 ms, giving one more poll instead of
    // failing early.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      throw std::runtime_error(where + ": its queue stayed full for " +
                               std::to_string(room_wait.count()) +
                               " ms; the event was not delivered");
    }
    pollfd wait{sock.get(), POLLOUT, 0};
    // poll takes an int timeout, so a longer room_wait is clamped. poll's result is ignored,
    // because the next send and the deadline check decide either way.
    const auto timeout =
        std::min<std::chrono::milliseconds::rep>(left.count(), std::numeric_limits<int>::max());
    ::poll(&wait, 1, static_cast<int>(timeout));
  }
}

}  // namespace

std::size_t post_datagram(const std::string& session, std::string_view datagram,
                          std::chrono::milliseconds room_wait) {
  const std::string folder = platform::taps_folder(session);
  Fd folder_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder_fd.get() < 0) {
    const int error = errno;
    // A missing folder means no tap exists, so the result is 0 rather than an error.
    if (error == ENOENT) return 0;  // no tap was ever enabled in this session
    throw PostError("cannot open " + folder + ": " + error_text(error), 0);
  }
  std::size_t delivered = 0;
  std::string failures;
  // The listing is outside the try, so a listing failure propagates with 0 delivered. Inside, one
  // tap's failure does not stop delivery to the rest.
  for (const Entry& entry : list_sockets(folder_fd.get(), folder)) {
    try {
      if (deliver(folder_fd.get(), folder, entry, datagram, room_wait) == Outcome::kDelivered) {
        ++delivered;
      }
    } catch (const std::runtime_error& failure) {
      if (!failures.empty()) failures += "; ";
      failures += failure.what();
    }
  }
  // For example, with three taps of which one stays full, the PostError carries 2 and that tap's
  // message.
  if (!failures.empty()) throw PostError(failures, delivered);
  return delivered;
}

std::size_t post_event(const std::string& session, const platform::KeyEvent& event,
                       std::chrono::milliseconds room_wait) {
  return post_datagram(session, encode_event(event), room_wait);
}

std::size_t post_events(const std::string& session, const std::vector<platform::KeyEvent>& events,
                        std::chrono::milliseconds room_wait) {
  // Starting from the maximum lets the first event's count replace it. Counts of 3 and then 2 give
  // 2. An exception stops the loop, so later events are not posted.
  std::size_t fewest = events.empty() ? 0 : std::numeric_limits<std::size_t>::max();
  for (const platform::KeyEvent& event : events) {
    fewest = std::min(fewest, post_event(session, event, room_wait));
  }
  return fewest;
}

}  // namespace pelloro::post
