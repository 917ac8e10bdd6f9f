// The oracles of the fuzz targets: a broken expectation is a finding, reported like a crash.
#pragma once

#include <string_view>

namespace pelloro::fuzz {

// Writes `what` and `detail` to standard error and aborts, so that libFuzzer keeps the input
// that broke the expectation, unless `condition` holds.
void expect(bool condition, std::string_view what, std::string_view detail = {});

}  // namespace pelloro::fuzz
