// What Linux tells about a running process through /proc: its memory figures and the context
// switches of each of its threads.
#pragma once

#include <sys/types.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace pelloro::test {

// The number on the line "`name`: value" of `status_path` (a /proc status file), or nothing.
inline std::optional<long> status_value(const std::string& status_path, const std::string& name) {
  std::ifstream status(status_path);
  std::string line;
  while (std::getline(status, line)) {
    if (line.size() > name.size() && line.compare(0, name.size(), name) == 0 &&
        line[name.size()] == ':') {
      return std::strtol(line.c_str() + name.size() + 1, nullptr, 10);
    }
  }
  return std::nullopt;
}

// A figure of /proc/<pid>/status in its own unit (kB for the Vm and Rss lines); -1 when absent.
inline long process_status(pid_t pid, const std::string& name) {
  return status_value("/proc/" + std::to_string(pid) + "/status", name).value_or(-1);
}

// A figure of /proc/<pid>/smaps_rollup (kB: "Pss", "Private_Dirty", ...); -1 when absent.
inline long smaps_total(pid_t pid, const std::string& name) {
  return status_value("/proc/" + std::to_string(pid) + "/smaps_rollup", name).value_or(-1);
}

// The `count` mapped files (or "[heap]", "[anonymous]", ...) with the most resident kB.
inline std::vector<std::pair<long, std::string>> largest_mappings(pid_t pid, std::size_t count) {
  std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
  std::map<std::string, long> resident;
  std::string line;
  std::string name;
  while (std::getline(smaps, line)) {
    if (line.starts_with("Rss:")) {
      resident[name] += std::strtol(line.c_str() + 4, nullptr, 10);
    } else if (std::istringstream fields(line); !line.empty()) {
      // A mapping's first line: "start-end perms offset dev inode [name]".
      std::string first;
      fields >> first;
      if (first.empty() || first.back() == ':') continue;
      std::string skip;
      for (int field = 0; field < 4; ++field) fields >> skip;
      name.clear();
      std::getline(fields >> std::ws, name);
      if (name.empty()) name = "[anonymous]";
    }
  }
  std::vector<std::pair<long, std::string>> sorted;
  for (const auto& [file, kib] : resident) sorted.emplace_back(kib, file);
  std::sort(sorted.rbegin(), sorted.rend());
  if (sorted.size() > count) sorted.resize(count);
  return sorted;
}

// Voluntary plus involuntary context switches of every thread alive now, by thread id.
inline std::map<long, long> thread_switches(pid_t pid) {
  std::map<long, long> switches;
  std::error_code error;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  for (const auto& entry : std::filesystem::directory_iterator(tasks, error)) {
    const std::string status = entry.path().string() + "/status";
    const std::optional<long> voluntary = status_value(status, "voluntary_ctxt_switches");
    const std::optional<long> involuntary = status_value(status, "nonvoluntary_ctxt_switches");
    if (voluntary && involuntary) {
      switches[std::strtol(entry.path().filename().c_str(), nullptr, 10)] =
          *voluntary + *involuntary;
    }
  }
  return switches;
}

}  // namespace pelloro::test
