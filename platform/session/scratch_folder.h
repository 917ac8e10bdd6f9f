// For tests: a private folder under /tmp, removed with everything in it at the end.
#pragma once

#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

namespace pelloro::platform {

class ScratchFolder {
 public:
  ScratchFolder() {
    char name[] = "/tmp/pelloro-test-XXXXXX";
    // Thrown, so that a test fails loudly rather than writing its files somewhere else.
    if (::mkdtemp(name) == nullptr) {
      throw std::system_error(errno, std::generic_category(), "cannot make a folder under /tmp");
    }
    path_ = name;
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace pelloro::platform
