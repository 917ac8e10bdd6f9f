// Hotkey strings: the parser either gives distinct keys or an invalid-hotkey error whose
// description is text of the string itself; the backend's check agrees with it, and ASCII
// case never changes what a string means.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "fuzz/expect.h"
#include "hotkeys/hotkey_backend.h"
#include "hotkeys/parser.h"

namespace pelloro::fuzz {
namespace {

using hotkeys::Key;

std::optional<std::vector<Key>> parse(const std::string& hotkey, std::string* description) {
  try {
    return hotkeys::parse_hotkey(hotkey);
  } catch (const hotkeys::InvalidHotkey& error) {
    if (description != nullptr) *description = error.text();
    return std::nullopt;
  }
}

std::string ascii_lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

void check(const std::string& hotkey) {
  static const hotkeys::HotkeyBackend* backend = new hotkeys::HotkeyBackend(nullptr);

  std::string description;
  const auto keys = parse(hotkey, &description);
  const std::optional<std::string> checked = backend->check(hotkey);
  expect(checked.has_value() == !keys.has_value(), "check and parse disagree", hotkey);

  if (!keys) {
    expect(*checked == description, "check reports another description", hotkey);
    // The whole string or one of its parts, as written.
    expect(!description.empty() || hotkey.empty(), "an empty description", hotkey);
    expect(hotkey.find(description) != std::string::npos,
           "the description is not text of the hotkey string", hotkey + " -> " + description);
  } else {
    expect(!keys->empty(), "a valid hotkey without keys", hotkey);
    const std::unordered_set<Key> distinct(keys->begin(), keys->end());
    expect(distinct.size() == keys->size(), "a valid hotkey repeats a key", hotkey);
  }

  const std::string lower = ascii_lower(hotkey);
  if (lower != hotkey) {
    const auto lower_keys = parse(lower, nullptr);
    expect(lower_keys.has_value() == keys.has_value() && (!keys || *lower_keys == *keys),
           "ASCII case changes the hotkey", hotkey);
  }
}

}  // namespace
}  // namespace pelloro::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  pelloro::fuzz::check(std::string(reinterpret_cast<const char*>(data), size));
  return 0;
}
