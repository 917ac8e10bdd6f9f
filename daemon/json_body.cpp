/*
 * Turns a Json value into request-body text by a recursive walk that appends to one output string.
 * write_json starts the empty string; write_value picks a form by the value's type and recurses
 * into objects and arrays; write_string writes every string, member names included. write_string
 * decodes each string as UTF-8 and escapes everything outside printable ASCII, so the text grows
 * in the order the walk visits the values.
 */
#include "daemon/json_body.h"

#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "daemon/big_integer.h"
#include "daemon/render.h"
#include "text/utf8.h"

namespace pelloro {

namespace {

// Writes one UTF-16 code unit as six characters. Each caller passes a unit no larger than 0xFFFF,
// so four hex digits always suffice and the output fits the buffer.
void append_u_escape(std::string& out, unsigned unit) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "\\u%04x", unit);
  out += buffer;
}

void write_string(std::string& out, const std::string& text) {
  out += '"';
  for (std::size_t at = 0; at < text.size();) {
    const Utf8Step step = decode_utf8(text, at);
    at += step.length;
    // A byte that is no character cannot be sent as one; the replacement character keeps the
    // body valid JSON.
    const char32_t c = step.fault == Utf8Fault::none ? step.code_point : U'\uFFFD';
    switch (c) {
      case U'"':
        out += "\\\"";
        continue;
      case U'\\':
        out += "\\\\";
        continue;
      case U'\b':
        out += "\\b";
        continue;
      case U'\f':
        out += "\\f";
        continue;
      case U'\n':
        out += "\\n";
        continue;
      case U'\r':
        out += "\\r";
        continue;
      case U'\t':
        out += "\\t";
        continue;
      default:
        break;
    }
    if (c >= 0x20 && c <= 0x7E) {
      out += static_cast<char>(c);
    } else if (c <= 0xFFFF) {
      append_u_escape(out, static_cast<unsigned>(c));
    } else {
      const char32_t offset = c - 0x10000;
      append_u_escape(out, 0xD800 + static_cast<unsigned>(offset >> 10));
      append_u_escape(out, 0xDC00 + static_cast<unsigned>(offset & 0x3FF));
    }
  }
  out += '"';
}

void write_value(std::string& out, const Json& value) {
  switch (value.type()) {
    case Json::value_t::object: {
      out += '{';
      bool first = true;
      // Members come out in the order the object holds them, with ", " written before every member
      // but the first.
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first) out += ", ";
        first = false;
        write_string(out, it.key());
        out += ": ";
        write_value(out, *it);
      }
      out += '}';
      return;
    }
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const Json& element : value) {
        if (!first) out += ", ";
        first = false;
        write_value(out, element);
      }
      out += ']';
      return;
    }
    case Json::value_t::string:
      write_string(out, value.get_ref<const std::string&>());
      return;
    case Json::value_t::boolean:
      out += value.get<bool>() ? "true" : "false";
      return;
    case Json::value_t::number_float: {
      const double number = value.get<double>();
      // Non-finite values are caught before format_number, so that call only ever sees finite
      // doubles.
      if (std::isnan(number)) {
        out += "NaN";
      } else if (std::isinf(number)) {
        out += number < 0 ? "-Infinity" : "Infinity";
      } else {
        out += format_number(value);
      }
      return;
    }
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      out += format_number(value);
      return;
    case Json::value_t::binary:
      // A binary value is written as digits only when is_big_integer recognizes it as an integer
      // beyond 64 bits. Any other binary has no JSON form and becomes null.
      out += is_big_integer(value) ? format_number(value) : "null";
      return;
    case Json::value_t::null:
    case Json::value_t::discarded:
      out += "null";
      return;
  }
}

}  // namespace

std::string write_json(const Json& value) {
  std::string out;
  write_value(out, value);
  return out;
}

}  // namespace pelloro
