/*
 * Works on paths as strings only. normalize_path splits on "/" and rebuilds from a stack of
 * components. base_dir_of makes a relative executable absolute against the working folder, takes
 * its folder and climbs three levels through normalize_path. join_path glues a folder and a name.
 * Nothing reads the file system, so symbolic links are never resolved.
 */
#include "daemon/paths.h"

#include <string_view>
#include <vector>

namespace pelloro {

namespace {

// The folder part of `path`: everything before its last "/", without trailing "/" unless
// nothing else is left.
std::string folder_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  // A name with no "/" has no folder part, and base_dir_of then climbs from "" alone.
  if (slash == std::string::npos) return "";
  std::string folder = path.substr(0, slash + 1);
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

}  // namespace

std::string normalize_path(const std::string& path) {
  const bool absolute = !path.empty() && path.front() == '/';
  std::vector<std::string_view> parts;
  std::string_view rest = path;
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // A ".." cancels the last real name. After another "..", which only a relative path can
      // keep, it stacks, so "../.." stays as it is.
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
        continue;
      }
      // Above the root there is nothing to climb to; a relative path keeps its leading "..".
      if (absolute) continue;
    }
    parts.push_back(part);
  }

  std::string result = absolute ? "/" : "";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) result += '/';
    result += parts[i];
  }
  // A relative path whose parts all cancel, e.g. "a/..", becomes ".".
  if (result.empty()) return std::string(".");
  return result;
}

std::string base_dir_of(const std::string& executable, const std::optional<std::string>& cwd) {
  const bool relative = executable.empty() || executable.front() != '/';
  const std::string path = relative && cwd ? join_path(*cwd, executable) : executable;
  const std::string folder = folder_of(path);
  // With no folder part, the climb starts from the working folder, giving "../../..".
  return normalize_path(folder.empty() ? "../../.." : folder + "/../../..");
}

std::string join_path(const std::string& dir, const std::string& name) {
  if (dir.empty() || dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

}  // namespace pelloro
