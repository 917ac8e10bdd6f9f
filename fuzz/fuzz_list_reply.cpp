// Marvessa's reply to the action list request, status line, headers and body all taken from
// the input: list_actions prints action lines and either returns 0 or prints the failure line
// last and returns 1; a reply with an error status prints that line alone; every
// line is UTF-8 without controls.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "daemon/daemon.h"
#include "fuzz/expect.h"
#include "fuzz/reply_server.h"
#include "fuzz/reply_status.h"
#include "fuzz/stdout_sink.h"
#include "fuzz/utf8_check.h"

namespace pelloro::fuzz {
namespace {

void check(std::string_view reply) {
  ReplyServer& server = ReplyServer::instance();
  StdoutSink& sink = StdoutSink::instance();
  server.set_reply(std::string(reply));

  const int status = list_actions(server.base_url(), std::chrono::milliseconds(2000));
  expect(status == 0 || status == 1, "list mode ends with a status other than 0 or 1",
         std::to_string(status));
  const bool failed = status != 0;

  const std::string out = sink.take();
  const std::string failure = "Could not reach Marvessa at " + server.base_url() + ": ";
  expect(out.empty() || out.ends_with("\n"), "a list line without a line end", out);
  for (std::size_t start = 0, end = 0; start < out.size(); start = end + 1) {
    end = std::min(out.find('\n', start), out.size());
    expect(is_one_line_text(std::string_view(out).substr(start, end - start)),
           "a list line is not UTF-8 without controls", out);
  }
  if (failed) {
    // Failure descriptions are one line, so the failure line is the last line.
    const std::size_t last_line = out.size() < 2 ? 0 : out.rfind('\n', out.size() - 2) + 1;
    expect(out.compare(last_line, failure.size(), failure) == 0,
           "list mode ends without the failure line last", out);
  }
  if (announces_error(reply)) {
    expect(failed && out.starts_with(failure), "a reply with an error status does not fail at once",
           out);
  }
}

}  // namespace
}  // namespace pelloro::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  pelloro::fuzz::check({reinterpret_cast<const char*>(data), size});
  return 0;
}
