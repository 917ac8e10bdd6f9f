// The backend that the daemon loads: the hotkey parser and listeners on one platform.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "hotkeys/backend.h"

namespace pelloro::hotkeys {

class HotkeyBackend : public Backend {
 public:
  // `platform` outlives the backend and every listener it builds.
  explicit HotkeyBackend(platform::Platform* platform) : platform_(platform) {}

  std::optional<std::string> check(const std::string& hotkey) const override;
  std::shared_ptr<Listener> build(const HotkeyTable& table) override;

 private:
  platform::Platform* platform_;
};

}  // namespace pelloro::hotkeys
