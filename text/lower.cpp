/*
 * Lower-cases UTF-8 text step by step with utf8proc_tolower, re-encoding each result with
 * utf8proc_encode_char; bytes that fail to decode are copied alone.
 */
#include "text/lower.h"

#include <utf8proc.h>

#include <cstddef>

#include "text/utf8.h"

namespace pelloro {

std::string to_lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const Utf8Step step = decode_utf8(text, at);
    if (step.fault != Utf8Fault::none) {
      out += text[at];
    } else {
      // Four bytes hold the UTF-8 form of any code point.
      utf8proc_uint8_t buffer[4];
      const auto lower = utf8proc_tolower(static_cast<utf8proc_int32_t>(step.code_point));
      const auto length = utf8proc_encode_char(lower, buffer);
      out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(length));
    }
    at += step.length;
  }
  return out;
}

}  // namespace pelloro
