#include "platform/session/event_datagram.h"

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>

namespace pelloro::platform {
namespace {

using nlohmann::json;

// Reads the integer member `name` into `out` when present. False when it is present but not
// an integer that `T` can hold.
template <typename T>
bool read_integer(const json& object, const char* name, T& out) {
  const auto it = object.find(name);
  if (it == object.end()) return true;
  if (it->is_number_unsigned()) {
    const auto value = it->get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return false;
    out = static_cast<T>(value);
    return true;
  }
  if (it->is_number_integer()) {
    const auto value = it->get<std::int64_t>();
    if constexpr (std::numeric_limits<T>::is_signed) {
      if (value < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
          value > static_cast<std::int64_t>(std::numeric_limits<T>::max())) {
        return false;
      }
    } else {
      if (value < 0) return false;
    }
    out = static_cast<T>(value);
    return true;
  }
  return false;
}

// Well-formed UTF-8: shortest forms only, no surrogates, nothing above U+10FFFF.
bool valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    std::uint32_t point = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      point = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      point = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      point = lead & 0x07;
    } else {
      return false;
    }
    if (text.size() - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      point = (point << 6) | (next & 0x3F);
    }
    if ((length == 3 && point < 0x800) || (length == 4 && point < 0x10000) || point > 0x10FFFF ||
        (point >= 0xD800 && point <= 0xDFFF)) {
      return false;
    }
    i += length;
  }
  return true;
}

}  // namespace

std::optional<KeyEvent> decode_event(std::string_view datagram) {
  json object;
  try {
    object = json::parse(datagram.begin(), datagram.end(), nullptr, false);
  } catch (const json::exception&) {
    return std::nullopt;
  }
  if (!object.is_object()) return std::nullopt;  // also what a parse error gives
  KeyEvent event;
  if (!read_integer(object, "type", event.type) ||
      !read_integer(object, "keycode", event.keycode) ||
      !read_integer(object, "flags", event.flags) || !read_integer(object, "pid", event.pid) ||
      !read_integer(object, "subtype", event.subtype) ||
      !read_integer(object, "data1", event.data1)) {
    return std::nullopt;
  }
  if (const auto chars = object.find("chars"); chars != object.end()) {
    if (!chars->is_string()) return std::nullopt;
    event.chars = chars->get<std::string>();
    if (!valid_utf8(event.chars)) return std::nullopt;
  }
  return event;
}

}  // namespace pelloro::platform
