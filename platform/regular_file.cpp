/*
 * Opens by name first and only then judges what was opened, by its descriptor rather than its
 * name.
 */
#include "platform/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pelloro::platform {

int open_regular_file(int folder_fd, const std::string& name, int flags, mode_t mode) {
  const int fd = ::openat(folder_fd, name.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
  if (fd < 0) return -1;
  struct stat info {};
  // fstat on the descriptor reports the object actually opened, even if the name has since been
  // replaced.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace pelloro::platform
