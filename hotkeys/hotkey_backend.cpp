/*
 * check turns the parser's InvalidHotkey into its text, or nothing; build makes a HotkeyListener,
 * whose constructor parses the whole table, so invalid strings throw from build.
 */
#include "hotkeys/hotkey_backend.h"

#include "hotkeys/listener.h"
#include "hotkeys/parser.h"

namespace pelloro::hotkeys {

std::optional<std::string> HotkeyBackend::check(const std::string& hotkey) const {
  try {
    parse_hotkey(hotkey);
  } catch (const InvalidHotkey& e) {
    return e.text();
  }
  return std::nullopt;
}

std::shared_ptr<Listener> HotkeyBackend::build(const HotkeyTable& table) {
  return std::make_shared<HotkeyListener>(platform_, table);
}

}  // namespace pelloro::hotkeys
