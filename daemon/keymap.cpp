/*
 * Loads the key map file: it reads the file whole with POSIX calls, parses it with
 * parse_json_text, then checks and normalizes the two members it uses. Every failure, whether from
 * a system call, the parser or a member of the wrong kind, surfaces as one Error, and paths are
 * quoted through the report renderer. The checks run in a fixed order: top-level object, then
 * server, then bindings. Only the first fault found is reported.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

#include "daemon/big_integer.h"
#include "daemon/daemon.h"
#include "daemon/json_text.h"
#include "daemon/keymap.h"
#include "daemon/render.h"

namespace pelloro {

namespace {

// The path is quoted as in report lines, so that no byte of it can break the line.
std::string quoted(const std::string& path) {
  return literal(Json(path));
}

// Takes the error number as an argument, so callers can pass a chosen one such as EISDIR and read
// errno before any string building runs.
[[noreturn]] void fail_with_errno(const char* what, const std::string& path, int error) {
  throw Error(std::string(what) + " " + quoted(path) + ": " +
              std::system_category().message(error));
}

// Closes the descriptor on every way out of read_whole_file, including the throws after open
// succeeds. Copying is deleted so the descriptor is closed only once.
class FileCloser {
 public:
  explicit FileCloser(int fd) : fd_(fd) {}
  FileCloser(const FileCloser&) = delete;
  FileCloser& operator=(const FileCloser&) = delete;
  ~FileCloser() { ::close(fd_); }

 private:
  int fd_;
};

// Opens, reads whole and closes the file before anything is parsed.
std::string read_whole_file(const std::string& path) {
  // Non-blocking, so that a FIFO put in the file's place cannot hang the caller; a regular
  // file reads the same either way.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) fail_with_errno("cannot open", path, errno);
  FileCloser closer(fd);

  struct stat info {};
  if (::fstat(fd, &info) != 0) fail_with_errno("cannot read", path, errno);
  // Opening a directory read-only succeeds, so fstat is where a directory is caught, with the
  // system's own "Is a directory" text.
  if (S_ISDIR(info.st_mode)) fail_with_errno("cannot read", path, EISDIR);
  // FIFOs, devices and sockets get a plain message, since there is no errno for this case.
  if (!S_ISREG(info.st_mode)) throw Error("cannot read " + quoted(path) + ": not a regular file");

  std::string bytes;
  // The loop appends 64 KiB chunks until read returns 0 and retries on EINTR, so a file larger
  // than the buffer is read in several calls.
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      fail_with_errno("cannot read", path, errno);
    }
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  return bytes;
}

std::string wrong_type(const char* what, const char* expected, const Json& found) {
  return std::string(what) + " must be " + expected + ", not " + json_type_name(found);
}

}  // namespace

Keymap load_keymap() {
  return load_keymap(KEYMAP_PATH);
}

Keymap load_keymap(const std::string& path) {
  Json document = parse_json_text(read_whole_file(path));
  // Any other top-level kind is refused, with the kind named through json_type_name.
  if (!document.is_object()) throw Error(wrong_type("the key map", "a JSON object", document));

  Keymap keymap;
  keymap.server = DEFAULT_SERVER;
  if (const auto server = document.find("server"); server != document.end()) {
    if (!server->is_string()) throw Error(wrong_type("server", "a string", *server));
    keymap.server = server->get<std::string>();
    while (!keymap.server.empty() && keymap.server.back() == '/') keymap.server.pop_back();
  }

  if (const auto bindings = document.find("bindings"); bindings != document.end()) {
    if (!bindings->is_object()) throw Error(wrong_type("bindings", "an object", *bindings));
    // Moves the object out of the parsed document. The loop then rewrites each string binding as
    // {"action": string} and leaves every other value, including non-objects, as it is.
    keymap.bindings = std::move(*bindings);
    for (Json& binding : keymap.bindings) {
      if (!binding.is_string()) continue;
      // The string is moved out before the element is overwritten with an empty object.
      Json action = std::move(binding);
      binding = Json::object();
      binding["action"] = std::move(action);
    }
  }
  return keymap;
}

}  // namespace pelloro
