/*
 * Escapes text for single-line reports. escape_controls walks the text one UTF-8 step at a time
 * with decode_utf8 and copies the bytes of each safe character as they stand. It hands each unsafe
 * code point, and each byte that fails to decode, to append_escape, which picks an escape form by
 * the value's range.
 */
#include "text/escape.h"

#include <cstddef>
#include <cstdio>

#include "text/utf8.h"

namespace pelloro {

namespace {

// C0 and C1 controls, DEL, and the two separators that end a line without being controls.
bool unsafe_in_a_line(char32_t code_point) {
  // Covers C0 (below 0x20), DEL with the C1 block (0x7F to 0x9F), and U+2028 and U+2029.
  return code_point < 0x20 || (code_point >= 0x7F && code_point <= 0x9F) ||
         code_point == U'\u2028' || code_point == U'\u2029';
}

}  // namespace

void append_escape(std::string& out, char32_t code_point) {
  switch (code_point) {
    case U'\n':
      out += "\\n";
      return;
    case U'\r':
      out += "\\r";
      return;
    case U'\t':
      out += "\\t";
      return;
    default:
      break;
  }
  // Sixteen bytes hold the longest form, a backslash, U, eight digits and the terminating NUL,
  // which is 11 bytes.
  char buffer[16];
  if (code_point < 0x100) {
    std::snprintf(buffer, sizeof buffer, "\\x%02x", static_cast<unsigned>(code_point));
  } else if (code_point < 0x10000) {
    std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(code_point));
  } else {
    std::snprintf(buffer, sizeof buffer, "\\U%08x", static_cast<unsigned>(code_point));
  }
  out += buffer;
}

std::string escape_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const Utf8Step step = decode_utf8(text, at);
    if (step.fault != Utf8Fault::none) {
      // A fault always has length 1, so only the lead byte is escaped. In "\xc3(", the \xc3
      // becomes \xc3 and the ( is then decoded on its own.
      append_escape(out, static_cast<unsigned char>(text[at]));
    } else if (!unsafe_in_a_line(step.code_point)) {
      out.append(text, at, step.length);
    } else {
      append_escape(out, step.code_point);
    }
    at += step.length;
  }
  return out;
}

}  // namespace pelloro
