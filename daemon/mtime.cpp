/*
 * Reads a file's modification time through stat, adding whole seconds and nanoseconds into one
 * double; a failed stat gives nothing.
 */
#include "daemon/mtime.h"

#include <sys/stat.h>

namespace pelloro {

std::optional<double> modification_time(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return std::nullopt;
  return static_cast<double>(status.st_mtim.tv_sec) +
         static_cast<double>(status.st_mtim.tv_nsec) / 1e9;
}

}  // namespace pelloro
