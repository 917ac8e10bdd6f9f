/*
 * Keeps an integer's digit text in a JSON binary value tagged BIG_INTEGER_SUBTYPE, recognises that
 * tag, reads the digits back, and names such a value "number" in type names.
 */
#include "daemon/big_integer.h"

#include <nlohmann/json.hpp>
#include <vector>

namespace pelloro {

Json big_integer(std::string_view digits) {
  return Json::binary(std::vector<std::uint8_t>(digits.begin(), digits.end()), BIG_INTEGER_SUBTYPE);
}

bool is_big_integer(const Json& value) {
  if (!value.is_binary()) return false;
  const Json::binary_t& bytes = value.get_binary();
  return bytes.has_subtype() && bytes.subtype() == BIG_INTEGER_SUBTYPE;
}

std::string_view big_integer_digits(const Json& value) {
  const Json::binary_t& bytes = value.get_binary();
  // Requires is_big_integer; the view points into the value's bytes and lasts only while the value
  // is unchanged.
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

const char* json_type_name(const Json& value) {
  return is_big_integer(value) ? "number" : value.type_name();
}

}  // namespace pelloro
