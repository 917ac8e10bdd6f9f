/*
 * Escapes controls in the line, adds a newline and writes both in one fwrite.
 */
#include "daemon/print_line.h"

#include <cstdio>

#include "text/escape.h"

namespace pelloro {

void print_line(const std::string& line) {
  std::string text = escape_controls(line) + "\n";
  std::fwrite(text.data(), 1, text.size(), stdout);
}

}  // namespace pelloro
