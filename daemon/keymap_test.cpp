/*
 * Drives load_keymap against real files in a fresh scratch folder. The fixture writes the bytes,
 * loads them and returns either the error text or a marker. Table cases check that each fault
 * gives one exact line without a newline, and that accepted files give the expected server and
 * bindings table. Single tests cover the file system: a missing path, a path holding a newline, a
 * directory, a FIFO, an unreadable file and a file larger than the read buffer. One test covers
 * the overload without an argument, which reads KEYMAP_PATH.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <string>

#include "daemon/daemon.h"
#include "daemon/keymap.h"
#include "platform/session/scratch_folder.h"

namespace pelloro {
namespace {

// A fresh folder per test, removed afterwards.
class KeymapFolder : public ::testing::Test {
 protected:
  // Binary mode writes the bytes unchanged, NULs included. The stream closes when write returns,
  // before anything is loaded.
  void write(const std::string& bytes) {
    std::ofstream out(path_, std::ios::binary);
    out << bytes;
  }
  // "(loaded)" is returned when nothing is thrown, and no expected description equals it, so an
  // accepted file fails the comparison.
  std::string load_error() {
    try {
      load_keymap(path_);
    } catch (const Error& e) {
      return e.what();
    }
    return "(loaded)";
  }

  // Declared before dir_ and path_ on purpose: members are built in declaration order, so the
  // folder exists before path() is called.
  platform::ScratchFolder folder_;
  const std::string dir_ = folder_.path();
  std::string path_ = dir_ + "/keymap.json";
};

struct FailureCase {
  const char* name;
  std::string content;
  std::string error;
};

class KeymapFailureTest : public KeymapFolder, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(KeymapFailureTest, FailsWithOneLine) {
  write(GetParam().content);
  const std::string error = load_error();
  EXPECT_EQ(error, GetParam().error);
  // Every description must fit one report line.
  EXPECT_EQ(error.find('\n'), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Files, KeymapFailureTest,
    ::testing::Values(
        FailureCase{"Empty", "",
                    "invalid JSON: syntax error while parsing value - unexpected end of input; "
                    "expected '[', '{', or a literal at line 1, column 1"},
        FailureCase{"WhiteSpace", "  \n",
                    "invalid JSON: syntax error while parsing value - unexpected end of input; "
                    "expected '[', '{', or a literal at line 2, column 1"},
        FailureCase{"ByteOrderMark", "\xef\xbb\xbf{\"bindings\": {\"a\": \"x\"}}",
                    "invalid JSON: unexpected byte-order mark at line 1, column 1"},
        FailureCase{"NotUtf8", "{\"server\": \"caf\xe9\"}",
                    "invalid UTF-8: byte 0xe9 at position 15: invalid continuation byte"},
        FailureCase{"Syntax", "{\"bindings\": {\"a\": \"x\",}}",
                    "invalid JSON: syntax error while parsing object key - unexpected '}'; "
                    "expected string literal at line 1, column 24"},
        FailureCase{"TrailingText", "{} {}",
                    "invalid JSON: syntax error while parsing value - unexpected '{'; expected "
                    "end of input at line 1, column 4"},
        FailureCase{"NulAndJunkAfterValue",
                    std::string("{\"bindings\": {\"<f1>\": \"a\"}}\0{\"x\"", 32),
                    "invalid JSON: unexpected NUL byte at line 1, column 28"},
        FailureCase{"TopArray", "[]", "the key map must be a JSON object, not array"},
        FailureCase{"TopString", "\"x\"", "the key map must be a JSON object, not string"},
        FailureCase{"TopNumber", "3", "the key map must be a JSON object, not number"},
        FailureCase{"TopTrue", "true", "the key map must be a JSON object, not boolean"},
        FailureCase{"TopFalse", "false", "the key map must be a JSON object, not boolean"},
        FailureCase{"TopNull", "null", "the key map must be a JSON object, not null"},
        FailureCase{"ServerNull", R"({"server": null})", "server must be a string, not null"},
        FailureCase{"ServerNumber", R"({"server": 8117})", "server must be a string, not number"},
        FailureCase{"ServerObject", R"({"server": {}})", "server must be a string, not object"},
        FailureCase{"ServerBigInteger", R"({"server": 123456789012345678901234567890})",
                    "server must be a string, not number"},
        FailureCase{"BindingsNull", R"({"bindings": null})",
                    "bindings must be an object, not null"},
        FailureCase{"BindingsArray", R"({"bindings": []})",
                    "bindings must be an object, not array"},
        FailureCase{"BindingsString", R"({"bindings": "a"})",
                    "bindings must be an object, not string"},
        // Steps run in order, so only the first wrong value is reported.
        FailureCase{"FirstFaultWins", R"({"bindings": [], "server": null})",
                    "server must be a string, not null"}),
    [](const auto& info) { return info.param.name; });

struct AcceptCase {
  const char* name;
  const char* content;
  const char* server;
  const char* bindings;  // the table, as compact JSON
};

class KeymapAcceptTest : public KeymapFolder, public ::testing::WithParamInterface<AcceptCase> {};

// Bindings are compared by their dumped text, so member order counts as well as content.
TEST_P(KeymapAcceptTest, Loads) {
  write(GetParam().content);
  const Keymap keymap = load_keymap(path_);
  EXPECT_EQ(keymap.server, GetParam().server);
  EXPECT_EQ(keymap.bindings.dump(), GetParam().bindings);
}

// Only trailing slashes are removed, never blanks or inner slashes. Only string bindings are
// wrapped, and objects, numbers, literals and arrays are kept as written. A repeated hotkey keeps
// its first place with its last value. Hotkey names are not normalized, and members other than
// server and bindings are ignored.
INSTANTIATE_TEST_SUITE_P(
    Files, KeymapAcceptTest,
    ::testing::Values(
        AcceptCase{"EmptyObject", "{}", "http://127.0.0.1:8117", "{}"},
        AcceptCase{"TrailingSlashes", R"({"server": "http://h:1///"})", "http://h:1", "{}"},
        AcceptCase{"SlashesAlone", R"({"server": "///"})", "", "{}"},
        AcceptCase{"EmptyServer", R"({"server": ""})", "", "{}"},
        AcceptCase{"BlankKeptWithSlashBefore", R"({"server": " http://h/ "})", " http://h/ ", "{}"},
        AcceptCase{"InnerSlashesKept", R"({"server": "http://h/api//v1/"})", "http://h/api//v1",
                   "{}"},
        AcceptCase{"StringBinding", R"({"bindings": {"<ctrl>+h": "play"}})",
                   "http://127.0.0.1:8117", R"({"<ctrl>+h":{"action":"play"}})"},
        AcceptCase{"ObjectBindingUnchanged",
                   R"({"bindings": {"a": {"action": "x", "params": {"n": 1e2}, "open_ui": "false",
                       "extra": [1]}}})",
                   "http://127.0.0.1:8117",
                   R"({"a":{"action":"x","params":{"n":100.0},"open_ui":"false","extra":[1]}})"},
        AcceptCase{"OtherValuesUnchanged",
                   R"({"bindings": {"a": 5, "b": true, "c": false, "d": null, "e": ["action"]}})",
                   "http://127.0.0.1:8117",
                   R"({"a":5,"b":true,"c":false,"d":null,"e":["action"]})"},
        AcceptCase{"RepeatedHotkeyLastWins",
                   R"({"bindings": {"a": "one", "b": "two", "a": "three"}})",
                   "http://127.0.0.1:8117", R"({"a":{"action":"three"},"b":{"action":"two"}})"},
        AcceptCase{
            "NamesTakenAsWritten",
            R"({"bindings": {" A ": "x", "a": "y", "<alt>+<ctrl>+h": "z", "<ctrl>+<alt>+h": "w"}})",
            "http://127.0.0.1:8117",
            R"({" A ":{"action":"x"},"a":{"action":"y"},"<alt>+<ctrl>+h":{"action":"z"},)"
            R"("<ctrl>+<alt>+h":{"action":"w"}})"},
        AcceptCase{"OtherMembersIgnored",
                   R"({"version": 2, "bindings": {}, "server": "http://x", "comment": null})",
                   "http://x", "{}"},
        AcceptCase{"OrderOfMembersFree", R"({"bindings": {"z": "1", "a": "2"}, "server": "s/"})",
                   "s", R"({"z":{"action":"1"},"a":{"action":"2"}})"}),
    [](const auto& info) { return info.param.name; });

TEST_F(KeymapFolder, MissingFileFailsWithTheSystemsErrorAndPath) {
  // The system's message is appended after the quoted path and a colon.
  EXPECT_EQ(load_error(), "cannot open '" + path_ + "': No such file or directory");
  // Nothing is created in its place.
  EXPECT_NE(::access(path_.c_str(), F_OK), 0);
}

TEST_F(KeymapFolder, PathIsQuotedSoTheLineStaysOne) {
  path_ = dir_ + "/new\nline/keymap.json";
  // The renderer escapes the newline as backslash n inside single quotes, so the message stays on
  // one line.
  EXPECT_EQ(load_error(),
            "cannot open '" + dir_ + "/new\\nline/keymap.json': No such file or directory");
}

TEST_F(KeymapFolder, FolderFails) {
  ASSERT_EQ(::mkdir(path_.c_str(), 0700), 0);
  // Caught by the fstat check, not by open, which succeeds on a directory.
  EXPECT_EQ(load_error(), "cannot read '" + path_ + "': Is a directory");
}

TEST_F(KeymapFolder, FifoFailsInsteadOfBlocking) {
  // A FIFO with no writer would block a blocking open; the non-blocking open returns at once, and
  // the regular-file check then refuses it.
  ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0);
  EXPECT_EQ(load_error(), "cannot read '" + path_ + "': not a regular file");
}

TEST_F(KeymapFolder, UnreadableFileFails) {
  // root passes permission bits, so chmod 0 would not make open fail.
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not apply to root";
  write("{}");
  ASSERT_EQ(::chmod(path_.c_str(), 0), 0);
  EXPECT_EQ(load_error(), "cannot open '" + path_ + "': Permission denied");
}

TEST_F(KeymapFolder, LargeFileIsReadWhole) {
  std::string content = R"({"bindings": {)";
  // Each entry is about 15 bytes, so 20000 entries make roughly 300 KB, far more than one 64 KiB
  // read.
  for (int i = 0; i < 20000; ++i) content += "\"k" + std::to_string(i) + "\": \"a\", ";
  content += R"("last": "z"}})";
  write(content);
  const Keymap keymap = load_keymap(path_);
  EXPECT_EQ(keymap.bindings.size(), 20001u);
  EXPECT_EQ(keymap.bindings["last"]["action"], "z");
}

TEST_F(KeymapFolder, WithoutArgumentReadsTheKeymapPath) {
  write(R"({"server": "http://k/"})");
  const std::string saved = KEYMAP_PATH;
  // KEYMAP_PATH is a global that can be assigned. It is pointed at the scratch file, and the saved
  // value is put back after loading.
  KEYMAP_PATH = path_;
  const std::optional<Keymap> keymap = load_keymap();
  KEYMAP_PATH = saved;
  ASSERT_TRUE(keymap.has_value());
  EXPECT_EQ(keymap->server, "http://k");
}

}  // namespace
}  // namespace pelloro
