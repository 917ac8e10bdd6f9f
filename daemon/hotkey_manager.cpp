// The hotkey manager: builds the hotkey table from the key map and swaps the live listener.
#include <algorithm>
#include <exception>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "daemon/daemon.h"
#include "daemon/keymap.h"
#include "daemon/memory.h"
#include "daemon/print_line.h"
#include "daemon/render.h"

namespace pelloro {
namespace {

// DIR is quoted as report lines quote text, so that no byte of a folder name can break the
// line.
std::string backend_missing_line() {
  const std::string dir = literal(Json(paths::DIR));
  return "The hotkey backend is required: libpelloro-hotkeys.so is missing from "
         "Pelloro.app/Contents/Frameworks or cannot be loaded — reinstall Pelloro in " +
         dir + " (cmake --install <build folder> --prefix " + dir +
         ", or copy a complete Pelloro.app there)";
}

}  // namespace

HotkeyManager::HotkeyManager(platform::Platform& platform)
    : _platform(platform), server(std::make_shared<const std::string>(DEFAULT_SERVER)) {}

std::shared_ptr<hotkeys::Listener> HotkeyManager::current() {
  std::lock_guard<std::mutex> hold(_lock);
  return _listener;
}

std::string HotkeyManager::get_server() const {
  std::shared_ptr<const std::string> value;
  {
    std::lock_guard<std::mutex> hold(_server_lock);
    value = server;
  }
  return *value;
}

void HotkeyManager::set_server(std::string value) {
  auto fresh = std::make_shared<const std::string>(std::move(value));
  std::lock_guard<std::mutex> hold(_server_lock);
  server = std::move(fresh);
}

HotkeyManager::Built HotkeyManager::_build() {
  Keymap keymap;
  try {
    keymap = load_keymap();
  } catch (const std::exception& e) {
    print_line(std::string("keymap.json unreadable: ") + e.what());
    return {};
  }
  // Before anything else is examined: the health monitor follows the new base URL even when
  // no table comes of this build.
  set_server(keymap.server);

  hotkeys::Backend* backend = hotkey_backend();
  if (backend == nullptr) {
    print_line(backend_missing_line());
    return {keymap.server, std::nullopt};
  }

  // Byte order of the UTF-8 strings, which is their code-point order; the file's order
  // plays no part.
  std::vector<std::pair<const std::string*, const Json*>> order;
  order.reserve(keymap.bindings.size());
  for (auto it = keymap.bindings.begin(); it != keymap.bindings.end(); ++it) {
    order.emplace_back(&it.key(), &it.value());
  }
  std::stable_sort(order.begin(), order.end(),
                   [](const auto& a, const auto& b) { return *a.first < *b.first; });

  hotkeys::HotkeyTable table;
  for (const auto& [keys, spec] : order) {
    if (!spec->is_object() || !spec->contains("action")) {
      print_line("Skipping " + *keys + " — no action");
      continue;
    }
    if (std::optional<std::string> invalid = backend->check(*keys)) {
      print_line("Skipping " + *keys + " — invalid hotkey: " + *invalid);
      continue;
    }
    table.emplace_back(*keys, make_handler(_platform, keymap.server, *keys, *spec));
    print_line("  " + *keys + "  ->  " + render(spec->at("action")));
  }
  return {keymap.server, std::move(table)};
}

bool HotkeyManager::reload() {
  // Declared first, so it runs last: once the lock is released and the old listener, its
  // table and the key map read are all freed, which may have been very large.
  struct ReleaseFreeMemory {
    ~ReleaseFreeMemory() { release_free_memory(); }
  } release_at_the_end;
  std::lock_guard<std::mutex> hold(_lock);

  Built built = _build();
  if (!built.table) return false;

  std::shared_ptr<hotkeys::Listener> fresh;
  if (!built.table->empty()) {
    try {
      hotkeys::Backend* backend = hotkey_backend();
      if (backend == nullptr) throw Error("the hotkey backend is unavailable");
      fresh = backend->build(*built.table);
      if (!fresh) throw Error("the hotkey backend made no listener");
    } catch (const std::exception& e) {
      print_line(std::string("Hotkey registration failed: ") + e.what());
      return false;
    }
  }

  std::shared_ptr<hotkeys::Listener> old = std::move(_listener);
  _listener.reset();
  if (old) {
    try {
      old->stop();
      old->join();
    } catch (...) {
      // A failure passed out here means the listener had stopped on its own (a callback
      // failed on its thread) or never ran: without this no listener and no word of it
      // would be left.
      _listener_died();
    }
  } else if (fresh) {
    // Leaving the idle state (or the first start): make sure of the permission first.
    _ensure_accessibility(_platform);
    _note_accessibility(_platform);
  }

  if (fresh) {
    try {
      fresh->start();
    } catch (const std::exception& e) {
      print_line(std::string("Hotkey listener failed to start: ") + e.what());
      // Kept although it never ran: the watchdog finds it not alive and ends the process.
      _listener = std::move(fresh);
      return false;
    }
  }
  _listener = std::move(fresh);

  print_line(std::string("Pelloro ") + (old ? "reloaded" : "listening on") + " " +
             std::to_string(built.table->size()) + " hotkeys -> " + *built.server);
  return true;
}

}  // namespace pelloro
