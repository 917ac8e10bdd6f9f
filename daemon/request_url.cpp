#include "daemon/request_url.h"

#include <nlohmann/json.hpp>

#include "daemon/daemon.h"
#include "daemon/render.h"
#include "text/properties.h"
#include "text/utf8.h"

namespace pelloro {
namespace {

// The byte length of the white space at the start of `text`; invalid UTF-8 ends it.
std::size_t leading_space(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    const Utf8Step step = decode_utf8(text, at);
    if (step.fault != Utf8Fault::none || !is_white_space(step.code_point)) break;
    at += step.length;
  }
  return at;
}

// The byte length of `text` without the white space at its end.
std::size_t without_trailing_space(std::string_view text) {
  std::size_t end = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    const Utf8Step step = decode_utf8(text, at);
    at += step.length;
    // An invalid byte is kept, as is everything before it.
    if (step.fault != Utf8Fault::none || !is_white_space(step.code_point)) end = at;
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
