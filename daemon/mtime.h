// The key map's modification time, in the one measure that start-up and the key map watcher
// both use, so that the watcher's first poll does not take a rounding difference for a change.
#pragma once

#include <optional>
#include <string>

namespace pelloro {

// The modification time of the file `path` names (symbolic links followed), in seconds since
// the epoch with its fractional part; nothing when the file's status cannot be read.
std::optional<double> modification_time(const std::string& path);

}  // namespace pelloro
