// Report lines on standard output.
#pragma once

#include <string>

namespace pelloro {

// Writes `line` and a line end in one call, so that lines of different threads never
// interleave; standard output is line-buffered, so the line is out when this returns. Outside
// text inside `line` can neither end it early nor reach the terminal as a control: every such
// character is shown escaped (escape_controls), and the line is valid UTF-8.
void print_line(const std::string& line);

}  // namespace pelloro
