// The JSON reader and the writers of its values: parse_json_text accepts or throws Error;
// every parsed value renders without fault, and write_json gives printable ASCII that reads
// back as the same value, type for type and bit for bit.
#include <bit>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <system_error>

#include "daemon/daemon.h"
#include "daemon/json_body.h"
#include "daemon/json_text.h"
#include "daemon/render.h"
#include "fuzz/expect.h"
#include "fuzz/utf8_check.h"
#include "text/escape.h"

namespace pelloro::fuzz {
namespace {

bool all_finite(const Json& value) {
  if (value.is_number_float()) return std::isfinite(value.get<double>());
  if (!value.is_structured()) return true;  // a scalar iterates over itself
  for (const Json& element : value) {
    if (!all_finite(element)) return false;
  }
  return true;
}

// Equal in kind and content: an integer never comes back as a double, nor -0.0 as 0.0. The
// reader keeps a non-negative integer unsigned, except -0, so the two integer kinds are one.
bool same(const Json& a, const Json& b) {
  if (a.is_number_integer() && b.is_number_integer()) return a == b;
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case Json::value_t::number_float:
      return std::bit_cast<std::uint64_t>(a.get<double>()) ==
             std::bit_cast<std::uint64_t>(b.get<double>());
    case Json::value_t::array:
    case Json::value_t::object: {
      if (a.size() != b.size()) return false;
      for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y) {
        if (a.is_object() && x.key() != y.key()) return false;
        if (!same(*x, *y)) return false;
      }
      return true;
    }
    default:
      return a == b;
  }
}

// Every finite double is shown by a decimal that reads back as that double.
void check_numbers(const Json& value) {
  if (value.is_number_float()) {
    const double number = value.get<double>();
    const std::string text = format_double(number);
    if (!std::isfinite(number)) return;
    double back = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), back);
    expect(error == std::errc{} && end == text.data() + text.size() &&
               std::bit_cast<std::uint64_t>(back) == std::bit_cast<std::uint64_t>(number),
           "format_double does not read back as its value", text);
    return;
  }
  if (!value.is_structured()) return;
  for (const Json& element : value) check_numbers(element);
}

void check_value(const Json& value) {
  is_set(&value);
  const std::string shown = render(value);
  const std::string quoted = literal(value);
  expect(is_valid_utf8(shown), "render gives invalid UTF-8", quoted);
  expect(is_valid_utf8(quoted), "literal gives invalid UTF-8", quoted);
  for (char c : quoted) {
    expect(static_cast<unsigned char>(c) >= 0x20, "literal lets a control character through",
           quoted);
  }
  check_numbers(value);
  expect(is_one_line_text(escape_controls(shown)), "escape_controls leaves a control", shown);

  const std::string body = write_json(value);
  expect(is_printable_ascii(body), "write_json gives more than printable ASCII", body);
  if (!all_finite(value)) return;  // NaN and Infinity are no JSON text
  Json back;
  try {
    back = parse_json_text(body);
  } catch (const Error& error) {
    expect(false, "write_json gives text the reader refuses", body + "\n  " + error.what());
  }
  expect(same(back, value), "write_json does not read back as the same value", body);
  expect(write_json(back) == body, "write_json is not stable", body);
}

}  // namespace
}  // namespace pelloro::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pelloro::fuzz;
  pelloro::Json value;
  try {
    value = pelloro::parse_json_text({reinterpret_cast<const char*>(data), size});
  } catch (const pelloro::Error& error) {
    const std::string_view description = error.what();
    expect(description.find_first_of("\r\n") == std::string_view::npos,
           "the reader's description spans several lines", description);
    expect(is_valid_utf8(description), "the reader's description is not UTF-8", description);
    return 0;
  }
  expect(std::string_view(reinterpret_cast<const char*>(data), size).find('\0') ==
             std::string_view::npos,
         "the reader accepts a text holding a NUL byte");
  check_value(value);
  return 0;
}
