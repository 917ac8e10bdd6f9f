/*
 * Reports a failed fuzz expectation on standard error, then aborts; a condition that holds does
 * nothing.
 */
#include "fuzz/expect.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace pelloro::fuzz {

void expect(bool condition, std::string_view what, std::string_view detail) {
  if (condition) return;
  std::string report = "fuzz expectation failed: " + std::string(what);
  // An empty detail adds no indented second line.
  if (!detail.empty()) report += "\n  " + std::string(detail);
  report += "\n";
  std::fwrite(report.data(), 1, report.size(), stderr);
  std::abort();
}

}  // namespace pelloro::fuzz
