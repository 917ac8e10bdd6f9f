// Opening the daemon's own files so that whatever stands at their paths cannot hold it up.
#pragma once

#include <sys/types.h>

#include <string>

namespace pelloro {

// Opens `path` with `flags` (O_RDONLY, or O_WRONLY with O_CREAT and `mode`; never O_TRUNC) and
// keeps it only when it is a regular file. The open never waits (a FIFO without a reader or
// writer, a device) and never takes a controlling terminal; the descriptor is close-on-exec
// and stays non-blocking, which a regular file ignores. A caller that empties the file does so
// with ftruncate once it has the descriptor, so that nothing else is ever truncated.
// Returns the descriptor, or -1 when the file cannot be opened or is no regular file.
int open_regular_file(const std::string& path, int flags, mode_t mode = 0);

}  // namespace pelloro
