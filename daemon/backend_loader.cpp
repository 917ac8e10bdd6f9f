#include "daemon/backend_loader.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "platform/regular_file.h"

namespace pelloro {
namespace {

// The real location of the executable: the library is found beside it even when the
// bundle is reached through a link.
std::string frameworks_dir() {
  std::string buffer(4096, '\0');
  ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (n <= 0) return "";
  buffer.resize(static_cast<std::size_t>(n));
  auto slash = buffer.rfind('/');
  return buffer.substr(0, slash) + "/../Frameworks";
}

}  // namespace

hotkeys::Backend* load_hotkey_backend(platform::Platform& platform) {
  std::string path = frameworks_dir() + "/libpelloro-hotkeys.so";
  // The loader's own open would wait on a FIFO in the library's place, so only a regular
  // file is handed to it. Whoever could swap the file between the check and the load could as
  // well replace the library itself.
  const int checked = platform::open_regular_file(path, O_RDONLY);
  if (checked < 0) return nullptr;
  ::close(checked);
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return nullptr;
  using Entry = hotkeys::Backend* (*)(platform::Platform*);
  auto entry = reinterpret_cast<Entry>(::dlsym(handle, "pelloro_hotkeys_backend"));
  if (entry == nullptr) return nullptr;
  return entry(&platform);
}

}  // namespace pelloro
