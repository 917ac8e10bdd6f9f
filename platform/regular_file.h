// Opening a file so that whatever stands at its name cannot hold the caller up.
#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <string>

namespace pelloro::platform {

// Opens `name` (relative to the folder `folder_fd`, or to the working folder with AT_FDCWD)
// with `flags` (O_RDONLY, or O_WRONLY with O_CREAT and `mode`; never O_TRUNC) and keeps it only
// when it is a regular file. The open never waits (a FIFO without a reader or writer, a
// device) and never takes a controlling terminal; the descriptor is close-on-exec and stays
// non-blocking, which a regular file ignores. A caller that empties the file does so with
// ftruncate once it has the descriptor, so that nothing else is ever truncated.
// Returns the descriptor, or -1 when the file cannot be opened or is no regular file.
int open_regular_file(int folder_fd, const std::string& name, int flags, mode_t mode = 0);

inline int open_regular_file(const std::string& path, int flags, mode_t mode = 0) {
  return open_regular_file(AT_FDCWD, path, flags, mode);
}

}  // namespace pelloro::platform
