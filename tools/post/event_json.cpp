/*
 * Encodes every member of a key event as one JSON object with its keys in a fixed order, turning
 * the library's UTF-8 failure into std::invalid_argument.
 */
#include "tools/post/event_json.h"

#include <nlohmann/json.hpp>
#include <stdexcept>

namespace pelloro::post {

std::string encode_event(const platform::KeyEvent& event) {
  nlohmann::ordered_json json = {
      {"type", event.type},   {"keycode", event.keycode}, {"flags", event.flags},
      {"chars", event.chars}, {"pid", event.pid},         {"subtype", event.subtype},
      {"data1", event.data1},
  };
  try {
    // dump() is where chars that are not valid UTF-8 are detected, as a type_error.
    return json.dump();
  } catch (const nlohmann::json::type_error&) {
    throw std::invalid_argument("the event's chars are not valid UTF-8");
  }
}

}  // namespace pelloro::post
