// How a request URL is made ready before it reaches the HTTP client, as a standard URL
// opener treats the text it is given.
#pragma once

#include <string>
#include <string_view>

namespace pelloro {

// `url` without its surrounding white space (ASCII and Unicode) and without its fragment,
// which starts at the first "#" and is never sent.
std::string request_target(std::string_view url);

// The URL of a request to the base URL `server` at `path`, as every request to Marvessa is
// prepared: request_target of the two joined. Throws Error ("unknown url type: '...'") when
// the result has no scheme.
std::string request_url(std::string_view server, std::string_view path);

// Whether `url` starts with a scheme: a colon with at least one character before it and no
// "/" before it.
bool has_scheme(std::string_view url);

}  // namespace pelloro
