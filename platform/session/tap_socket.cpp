/*
 * Builds Unix socket addresses for tap sockets: the plain path when it fits into sun_path, else a
 * path through the /proc/self/fd entry of the folder's open descriptor, which reaches the same
 * folder however deep it lies.
 */
#include "platform/session/tap_socket.h"

#include <cstddef>
#include <cstring>

namespace pelloro::platform {

std::string taps_folder(const std::string& session) {
  return session + "/taps";
}

bool tap_address(const std::string& folder_path, int folder_fd, std::string_view name,
                 sockaddr_un& address, socklen_t& length) {
  std::string path = folder_path + "/" + std::string(name);
  // >= leaves room for the terminating NUL.
  if (path.size() >= sizeof(address.sun_path)) {
    path = "/proc/self/fd/" + std::to_string(folder_fd) + "/" + std::string(name);
    if (path.size() >= sizeof(address.sun_path)) return false;
  }
  std::memset(&address, 0, sizeof(address));
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  // The length counts that NUL, which the memset left zero.
  length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
  return true;
}

}  // namespace pelloro::platform
