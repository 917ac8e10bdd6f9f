// Lexical path handling for the daemon's folder: nothing here consults the file system.
#pragma once

#include <optional>
#include <string>

namespace pelloro {

// Drops "." and empty components, removes each ".." with the component before it, drops a
// ".." that would climb above the root of an absolute path. The result ends in "/" only when
// it is the root itself.
std::string normalize_path(const std::string& path);

// The folder three levels above the folder of `executable`, normalised. A relative
// `executable` is made absolute against `cwd`; without a `cwd` (the working folder has no
// name) it stays relative, which names the same folder from the working folder.
std::string base_dir_of(const std::string& executable, const std::optional<std::string>& cwd);

// `dir` and `name` with one "/" between them (none added after the root "/").
std::string join_path(const std::string& dir, const std::string& name);

}  // namespace pelloro
