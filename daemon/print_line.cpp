#include "daemon/print_line.h"

#include <cstdio>

namespace pelloro {

void print_line(const std::string& line) {
  std::string text = line + "\n";
  std::fwrite(text.data(), 1, text.size(), stdout);
}

}  // namespace pelloro
