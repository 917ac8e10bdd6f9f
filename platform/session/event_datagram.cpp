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
    // The parser has refused ill-formed UTF-8 and lone surrogate escapes already.
    event.chars = chars->get<std::string>();
  }
  return event;
}

}  // namespace pelloro::platform
