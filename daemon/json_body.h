// The JSON writer of action request bodies.
#pragma once

#include <string>

#include "daemon/daemon.h"

namespace pelloro {

// `value` as JSON text with ", " and ": " separators and no other white space, members in
// order, every character outside printable ASCII escaped (\b \f \n \r \t, else \u with four
// lower-case hex digits, surrogate pairs above U+FFFF), "/" not escaped. Integers as digits
// (one beyond 64 bits as written), other numbers as format_double, non-finite ones as NaN,
// Infinity, -Infinity.
std::string write_json(const Json& value);

}  // namespace pelloro
