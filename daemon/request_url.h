// How a request URL is made ready before it reaches the HTTP client, as a standard URL
// opener treats the text it is given.
#pragma once

#include <string>
#include <string_view>

namespace pelloro {

// `url` without its surrounding white space (ASCII and Unicode) and without its fragment,
// which starts at the first "#" and is never sent.
std::string request_target(std::string_view url);

// Whether `url` starts with a scheme: a colon with at least one character before it and no
// "/" before it.
bool has_scheme(std::string_view url);

}  // namespace pelloro
