#include "hotkeys/parser.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <unordered_set>

#include "hotkeys/named_keys.h"
#include "text/lower.h"
#include "text/utf8.h"

namespace pelloro::hotkeys {
namespace {

// A "+" cuts only when it is not the first character of the part being read, so "+" and
// "<ctrl>++" name the plus key. Returns nothing when nothing follows the last cut.
std::optional<std::vector<std::string_view>> split_parts(std::string_view hotkey) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i < hotkey.size(); ++i) {
    if (hotkey[i] == '+' && i > start) {
      parts.push_back(hotkey.substr(start, i - start));
      start = i + 1;
    }
  }
  if (start == hotkey.size()) return std::nullopt;
  parts.push_back(hotkey.substr(start));
  return parts;
}

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// A decimal integer with an optional sign and blanks around it, in ASCII digits only.
// Numbers beyond the 64-bit range stay distinct keys that no event produces.
std::optional<Key> number_key(std::string_view name) {
  while (!name.empty() && is_blank(name.front())) name.remove_prefix(1);
  while (!name.empty() && is_blank(name.back())) name.remove_suffix(1);
  bool negative = false;
  if (!name.empty() && (name.front() == '+' || name.front() == '-')) {
    negative = name.front() == '-';
    name.remove_prefix(1);
  }
  if (name.empty()) return std::nullopt;
  for (char c : name) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  while (name.size() > 1 && name.front() == '0') name.remove_prefix(1);
  if (name == "0") return Key::code(0);

  std::string digits = std::string(negative ? "-" : "") + std::string(name);
  // Accumulate towards the negative side, which holds one more value than the positive one.
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  std::int64_t value = 0;
  for (char c : name) {
    int digit = c - '0';
    if (value < (kMin + digit) / 10) return Key::big_code(digits);
    value = value * 10 - digit;
  }
  if (!negative) {
    if (value == kMin) return Key::big_code(digits);
    value = -value;
  }
  return Key::code(value);
}

Key read_part(std::string_view part) {
  std::size_t length = count_code_points(part);
  if (length == 1) return Key::character(to_lower(part));
  if (length > 2 && part.front() == '<' && part.back() == '>') {
    std::string name = to_lower(part.substr(1, part.size() - 2));
    if (const NamedKey* entry = find_named_key(name)) return hotkey_key(*entry);
    if (auto key = number_key(name)) return *key;
  }
  throw InvalidHotkey(std::string(part));
}

}  // namespace

std::vector<Key> parse_hotkey(std::string_view hotkey) {
  auto parts = split_parts(hotkey);
  if (!parts) throw InvalidHotkey(std::string(hotkey));

  std::vector<Key> keys;
  keys.reserve(parts->size());
  for (std::string_view part : *parts) keys.push_back(read_part(part));

  // Hotkeys are a few keys long; a hash set only pays off for freak strings.
  constexpr std::size_t kSmall = 8;
  if (keys.size() <= kSmall) {
    for (std::size_t i = 0; i < keys.size(); ++i) {
      for (std::size_t j = i + 1; j < keys.size(); ++j) {
        if (keys[i] == keys[j]) throw InvalidHotkey(std::string(hotkey));
      }
    }
  } else {
    std::unordered_set<Key> seen;
    for (const Key& key : keys) {
      if (!seen.insert(key).second) throw InvalidHotkey(std::string(hotkey));
    }
  }
  return keys;
}

}  // namespace pelloro::hotkeys
