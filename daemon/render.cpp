/*
 * Turns JSON values into report text. render leaves a top-level string bare and hands every other
 * value to literal. literal quotes strings through quote, walks arrays and objects through
 * container, which calls literal again for each item, and prints numbers through format_number and
 * format_double. Integers beyond 64 bits arrive as binary values that is_big_integer recognizes,
 * and they print from their own digits. is_set applies the truth rule to the same kinds of value.
 */
#include "daemon/render.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>
#include <system_error>

#include "daemon/big_integer.h"
#include "text/escape.h"
#include "text/properties.h"
#include "text/utf8.h"

namespace pelloro {

namespace {

std::string quote(const std::string& text) {
  const bool has_single = text.find('\'') != std::string::npos;
  const bool has_double = text.find('"') != std::string::npos;
  // With both quote kinds present, single quotes are kept and each inner single quote is escaped,
  // so it's "x" becomes 'it\'s "x"'.
  const char enclosing = has_single && !has_double ? '"' : '\'';

  std::string out(1, enclosing);
  for (std::size_t at = 0; at < text.size();) {
    const Utf8Step step = decode_utf8(text, at);
    if (step.fault != Utf8Fault::none) {
      // A byte that is no character at all can only be shown by its value.
      append_escape(out, static_cast<unsigned char>(text[at]));
    } else if (step.code_point == static_cast<char32_t>(enclosing) || step.code_point == U'\\') {
      // Only the chosen enclosing quote and the backslash are escaped; the other quote kind stays
      // bare.
      out += '\\';
      out += static_cast<char>(step.code_point);
    } else if (is_printable(step.code_point)) {
      // A printable character is copied as its own UTF-8 bytes, not as an escape.
      out.append(text, at, step.length);
    } else {
      append_escape(out, step.code_point);
    }
    at += step.length;
  }
  out += enclosing;
  return out;
}

// Items are joined by ", " in the order the iterator yields them, and object keys are quoted
// exactly like string values.
std::string container(const Json& value) {
  std::string out = value.is_object() ? "{" : "[";
  bool first = true;
  for (auto it = value.begin(); it != value.end(); ++it) {
    if (!first) out += ", ";
    first = false;
    if (value.is_object()) out += quote(it.key()) + ": ";
    out += literal(*it);
  }
  out += value.is_object() ? "}" : "]";
  return out;
}

}  // namespace

bool is_set(const Json* value) {
  if (value == nullptr) return false;
  switch (value->type()) {
    case Json::value_t::boolean:
      return value->get<bool>();
    case Json::value_t::number_integer:
      return value->get<Json::number_integer_t>() != 0;
    case Json::value_t::number_unsigned:
      return value->get<Json::number_unsigned_t>() != 0;
    case Json::value_t::number_float:
      return value->get<double>() != 0.0;  // NaN is set
    case Json::value_t::string:
      return !value->get_ref<const std::string&>().empty();
    case Json::value_t::binary:
      // An integer beyond 64 bits is never zero.
      return is_big_integer(*value);
    case Json::value_t::array:
    case Json::value_t::object:
      return !value->empty();
    case Json::value_t::null:
    case Json::value_t::discarded:
      return false;
  }
  return false;
}

std::string render(const Json* value) {
  return value == nullptr ? "None" : render(*value);
}

std::string render(const Json& value) {
  // Only a top-level string is bare; strings nested in arrays or objects go through literal and
  // are quoted.
  if (value.is_string()) return value.get<std::string>();
  return literal(value);
}

std::string literal(const Json& value) {
  switch (value.type()) {
    case Json::value_t::string:
      return quote(value.get_ref<const std::string&>());
    case Json::value_t::boolean:
      return value.get<bool>() ? "True" : "False";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return format_number(value);
    case Json::value_t::array:
    case Json::value_t::object:
      return container(value);
    case Json::value_t::binary:
      return is_big_integer(value) ? std::string(big_integer_digits(value)) : "None";
    case Json::value_t::null:
    case Json::value_t::discarded:
      return "None";
  }
  return "None";
}

std::string format_double(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";

  // The shortest digits that read back as `value`, as d.ddde±x; laid out below.
  char buffer[64];
  // Scientific to_chars without a precision gives the shortest round-trip digits, e.g. 123.456 as
  // "1.23456e+02".
  const auto [end, error] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  if (error != std::errc{}) return "nan";  // cannot happen with this buffer size
  const std::string_view text(buffer, static_cast<std::size_t>(end - buffer));

  const std::size_t e_at = text.find('e');
  // The sign is read from the text, so -0.0 gives "-0e+00" and ends as "-0.0".
  const bool negative = text.front() == '-';
  std::string digits;
  // Keeps only the mantissa digits, dropping the sign and the point: "1.23456" gives "123456".
  for (char c : text.substr(0, e_at)) {
    if (c >= '0' && c <= '9') digits += c;
  }
  // atoi reads the signed exponent after 'e', so "+02" gives 2 and "-05" gives -5.
  const int exponent = std::atoi(std::string(text.substr(e_at + 1)).c_str());

  std::string out = negative ? "-" : "";
  // 1.5e-5 has digits "15" and exponent -5, shown as 1.5e-05; the exponent always has at least two
  // digits.
  if (exponent < -4 || exponent >= 16) {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out.append(digits, 1);
    }
    char tail[16];
    std::snprintf(tail, sizeof tail, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
    out += tail;
  } else if (exponent < 0) {
    // Exponent -4 with digits "12345" gives "0." plus three zeros plus the digits: 0.00012345.
    out += "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
  } else {
    // The integral part spans exponent+1 digits: 100.0 has digits "1" and exponent 2, so two zeros
    // and ".0" are added; 123.456 splits into "123" and "456".
    const auto integral = static_cast<std::size_t>(exponent) + 1;
    if (digits.size() <= integral) {
      out += digits + std::string(integral - digits.size(), '0') + ".0";
    } else {
      out += digits.substr(0, integral) + "." + digits.substr(integral);
    }
  }
  return out;
}

std::string format_number(const Json& number) {
  // Checked first: such a value is binary, so it must never reach get<double> below.
  if (is_big_integer(number)) return std::string(big_integer_digits(number));
  // Unsigned is tested before integer because the integer check also accepts unsigned values, and
  // 18446744073709551615 would not fit a signed getter.
  if (number.is_number_unsigned()) return std::to_string(number.get<Json::number_unsigned_t>());
  if (number.is_number_integer()) return std::to_string(number.get<Json::number_integer_t>());
  return format_double(number.get<double>());
}

std::string pad_right(const std::string& text, std::size_t width) {
  // Counted in code points, not bytes; text already at or beyond `width` comes back unchanged.
  const std::size_t length = count_code_points(text);
  return length >= width ? text : text + std::string(width - length, ' ');
}

}  // namespace pelloro
