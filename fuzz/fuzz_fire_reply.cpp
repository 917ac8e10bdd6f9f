// Marvessa's reply to an action request, status line, headers and body all taken from the
// input: fire prints exactly one report line of its three kinds, as UTF-8 without controls,
// never a success or a failure of the action for a reply with an error status.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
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

constexpr std::string_view kErrEnd = " (is Live running with Marvessa loaded?)\n";

void check(std::string_view reply) {
  ReplyServer& server = ReplyServer::instance();
  StdoutSink& sink = StdoutSink::instance();
  server.set_reply(std::string(reply));

  fire(server.base_url(), Json("act"), Json::object(), "key:<ctrl>+a",
       std::chrono::milliseconds(2000));

  const std::string out = sink.take();
  const bool ok = out.starts_with("OK   act -> ");
  const bool fail = out.starts_with("FAIL act -> ");
  const bool err = out.starts_with("ERR  act -> ");
  expect(ok || fail || err, "fire printed no report line", out);
  expect(out.ends_with("\n"), "the report line has no line end", out);
  expect(is_one_line_text(std::string_view(out).substr(0, out.size() - 1)),
         "the report is not one line of UTF-8 without controls", out);
  if (err) expect(out.ends_with(kErrEnd), "an ERR line without its closing words", out);
  if (announces_error(reply)) expect(err, "a reply with an error status gives no ERR line", out);
}

}  // namespace
}  // namespace pelloro::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  pelloro::fuzz::check({reinterpret_cast<const char*>(data), size});
  return 0;
}
