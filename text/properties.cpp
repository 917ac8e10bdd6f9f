/*
 * Answers character questions from utf8proc's Unicode tables. is_printable refuses Other and
 * Separator categories, its text overload applies that to each decoded code point, and
 * is_white_space combines category with bidirectional class.
 */
#include "text/properties.h"

#include <utf8proc.h>

#include <cstddef>

#include "text/utf8.h"

namespace pelloro {

bool is_printable(char32_t code_point) {
  // U+0020 is in category Zs, which the switch refuses, so it must pass here first.
  if (code_point == U' ') return true;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(code_point))) {
    case UTF8PROC_CATEGORY_CC:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_CS:
    case UTF8PROC_CATEGORY_CO:
    case UTF8PROC_CATEGORY_CN:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
    case UTF8PROC_CATEGORY_ZS:
      return false;
    default:
      return true;
  }
}

bool is_printable(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const Utf8Step step = decode_utf8(text, at);
    // The first decoding fault or refused character ends the scan; empty text is printable.
    if (step.fault != Utf8Fault::none || !is_printable(step.code_point)) return false;
    at += step.length;
  }
  return true;
}

bool is_white_space(char32_t code_point) {
  const utf8proc_property_t* property =
      utf8proc_get_property(static_cast<utf8proc_int32_t>(code_point));
  return property->category == UTF8PROC_CATEGORY_ZS ||
         property->bidi_class == UTF8PROC_BIDI_CLASS_WS ||
         property->bidi_class == UTF8PROC_BIDI_CLASS_B ||
         property->bidi_class == UTF8PROC_BIDI_CLASS_S;
}

}  // namespace pelloro
