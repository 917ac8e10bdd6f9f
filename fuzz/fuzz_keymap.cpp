// Key map files: load_keymap either returns a key map or throws Error with a one-line
// description; nothing else may escape, and what it returns keeps the key map's promises.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "daemon/daemon.h"
#include "daemon/keymap.h"
#include "fuzz/expect.h"
#include "fuzz/utf8_check.h"

namespace pelloro::fuzz {
namespace {

// The file under test, in memory: written anew for every input and read through its path.
class KeymapFile {
 public:
  KeymapFile() {
    fd_ = ::memfd_create("keymap.json", MFD_CLOEXEC);
    if (fd_ < 0) throw std::runtime_error("memfd_create failed");
    path_ = "/proc/self/fd/" + std::to_string(fd_);
  }

  const std::string& write(std::string_view bytes) {
    bool written = ::ftruncate(fd_, 0) == 0;
    for (std::size_t at = 0; written && at < bytes.size();) {
      const ssize_t put =
          ::pwrite(fd_, bytes.data() + at, bytes.size() - at, static_cast<off_t>(at));
      written = put > 0;
      if (written) at += static_cast<std::size_t>(put);
    }
    expect(written, "cannot write the key map file");
    return path_;
  }

 private:
  int fd_;
  std::string path_;
};

void check_keymap(const Keymap& keymap) {
  expect(keymap.server.empty() || keymap.server.back() != '/', "server keeps a trailing slash",
         keymap.server);
  expect(keymap.bindings.is_object(), "the binding table is not an object");
  for (const Json& binding : keymap.bindings) {
    // A bare action id stands for an object holding it.
    expect(!binding.is_string(), "a string binding was not turned into an object");
  }
}

void check_error(const Error& error) {
  const std::string_view description = error.what();
  expect(!description.empty(), "an empty error description");
  expect(description.find_first_of("\r\n") == std::string_view::npos,
         "the error description spans several lines", description);
  expect(is_valid_utf8(description), "the error description is not UTF-8", description);
}

}  // namespace
}  // namespace pelloro::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pelloro::fuzz;
  static KeymapFile* file = new KeymapFile();  // leaked: one file for the whole process
  const std::string& path = file->write({reinterpret_cast<const char*>(data), size});
  try {
    check_keymap(pelloro::load_keymap(path));
  } catch (const pelloro::Error& error) {
    check_error(error);
  }
  return 0;
}
