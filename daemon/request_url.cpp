#include "daemon/request_url.h"

#include <utf8proc.h>

#include "daemon/daemon.h"
#include "daemon/render.h"

namespace pelloro {
namespace {

// White space as a text's strip() knows it: category Zs, or a bidirectional class of
// white space, paragraph or segment separator (this covers \t \n \v \f \r, \x1c-\x1f, \x85).
bool is_white_space(utf8proc_int32_t code_point) {
  const utf8proc_property_t* property = utf8proc_get_property(code_point);
  return property->category == UTF8PROC_CATEGORY_ZS ||
         property->bidi_class == UTF8PROC_BIDI_CLASS_WS ||
         property->bidi_class == UTF8PROC_BIDI_CLASS_B ||
         property->bidi_class == UTF8PROC_BIDI_CLASS_S;
}

// The byte length of the white space at the start of `text`; invalid UTF-8 ends it.
std::size_t leading_space(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    utf8proc_int32_t code_point = 0;
    auto length = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + at),
                                   static_cast<utf8proc_ssize_t>(text.size() - at), &code_point);
    if (length <= 0 || !is_white_space(code_point)) break;
    at += static_cast<std::size_t>(length);
  }
  return at;
}

// The byte length of `text` without the white space at its end.
std::size_t without_trailing_space(std::string_view text) {
  std::size_t end = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    utf8proc_int32_t code_point = 0;
    auto length = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + at),
                                   static_cast<utf8proc_ssize_t>(text.size() - at), &code_point);
    if (length <= 0) {
      // An invalid byte is kept, as is everything before it.
      ++at;
      end = at;
      continue;
    }
    at += static_cast<std::size_t>(length);
    if (!is_white_space(code_point)) end = at;
  }
  return end;
}

}  // namespace

std::string request_target(std::string_view url) {
  url.remove_prefix(leading_space(url));
  url = url.substr(0, without_trailing_space(url));
  return std::string(url.substr(0, url.find('#')));
}

std::string request_url(std::string_view server, std::string_view path) {
  std::string joined(server);
  joined += path;
  std::string url = request_target(joined);
  if (!has_scheme(url)) throw Error("unknown url type: " + literal(Json(url)));
  return url;
}

bool has_scheme(std::string_view url) {
  std::size_t colon = url.find(':');
  return colon != std::string_view::npos && colon > 0 &&
         url.substr(0, colon).find('/') == std::string_view::npos;
}

}  // namespace pelloro
