/*
 * Table-driven checks of the lexical path helpers. Each NormalizeCase pairs an input with its
 * normalised form. Each BaseDirCase runs base_dir_of on an executable path and an optional working
 * folder, then joins keymap.json onto the result. A plain test covers join_path's slash handling.
 */
#include "daemon/paths.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace pelloro {
namespace {

struct NormalizeCase {
  const char* path;
  const char* expected;
};

class NormalizePathTest : public ::testing::TestWithParam<NormalizeCase> {};

TEST_P(NormalizePathTest, IsLexical) {
  EXPECT_EQ(normalize_path(GetParam().path), GetParam().expected);
}

// Covers repeated slashes, removal of ".", ".." above the root of an absolute path (dropped) and
// of a relative one (kept), the empty path giving ".", and names that merely contain dots, which
// stay untouched.
INSTANTIATE_TEST_SUITE_P(
    Paths, NormalizePathTest,
    ::testing::Values(NormalizeCase{"/", "/"}, NormalizeCase{"//", "/"},
                      NormalizeCase{"/a//b///c/", "/a/b/c"}, NormalizeCase{"/a/./b/.", "/a/b"},
                      NormalizeCase{"/a/b/../c", "/a/c"}, NormalizeCase{"/..", "/"},
                      NormalizeCase{"/../../a/..", "/"}, NormalizeCase{"/a/../../b", "/b"},
                      // A link on the way is not followed: its ".." just removes the name.
                      NormalizeCase{"/usr/link-to-elsewhere/../lib", "/usr/lib"},
                      NormalizeCase{"a/../..", ".."}, NormalizeCase{"../a/./../b", "../b"},
                      NormalizeCase{"a/..", "."}, NormalizeCase{"", "."},
                      NormalizeCase{".../..a/a..", ".../..a/a.."}));

struct BaseDirCase {
  const char* executable;
  const char* cwd;  // nullptr: the working folder has no name
  const char* dir;
  const char* keymap;
};

class BaseDirTest : public ::testing::TestWithParam<BaseDirCase> {};

// Each case checks both the folder and the key map path that join_path builds from it.
TEST_P(BaseDirTest, IsThreeLevelsAboveTheExecutablesFolder) {
  const BaseDirCase& c = GetParam();
  const std::string dir = base_dir_of(
      c.executable, c.cwd != nullptr ? std::optional<std::string>(c.cwd) : std::nullopt);
  EXPECT_EQ(dir, c.dir);
  EXPECT_EQ(join_path(dir, "keymap.json"), c.keymap);
}

// Worked example: "Pelloro.app/Contents/MacOS/pelloro" in "/home/u/music" joins to
// "/home/u/music/Pelloro.app/Contents/MacOS/pelloro". Its folder ends in "MacOS", and three levels
// up is "/home/u/music". For "/x" the folder is "/", and climbing above the root stays at "/".
INSTANTIATE_TEST_SUITE_P(
    Paths, BaseDirTest,
    ::testing::Values(
        BaseDirCase{"/Users/a/Scripts/Pelloro.app/Contents/MacOS/pelloro", "/elsewhere",
                    "/Users/a/Scripts", "/Users/a/Scripts/keymap.json"},
        BaseDirCase{"/opt/x", "/", "/", "/keymap.json"},
        BaseDirCase{"/x", "/", "/", "/keymap.json"},
        BaseDirCase{"Pelloro.app/Contents/MacOS/pelloro", "/home/u/music", "/home/u/music",
                    "/home/u/music/keymap.json"},
        BaseDirCase{"./Contents/MacOS/pelloro", "/home/u/Pelloro.app", "/home/u",
                    "/home/u/keymap.json"},
        BaseDirCase{"pelloro", "/a/b/c/d", "/a", "/a/keymap.json"},
        BaseDirCase{"../.././pelloro", "/s/Pelloro.app/Contents/MacOS/x/y", "/s", "/s/keymap.json"},
        BaseDirCase{"/s//Pelloro.app//Contents/MacOS//pelloro", "/", "/s", "/s/keymap.json"},
        // Without a name for the working folder a relative start keeps its relative form,
        // which names the same files from there; an absolute one needs no working folder.
        BaseDirCase{"Pelloro.app/Contents/MacOS/pelloro", nullptr, ".", "./keymap.json"},
        BaseDirCase{"./music/Pelloro.app/Contents/MacOS/pelloro", nullptr, "music",
                    "music/keymap.json"},
        BaseDirCase{"../Pelloro.app/Contents//MacOS/./pelloro", nullptr, "..", "../keymap.json"},
        BaseDirCase{"Contents/MacOS/pelloro", nullptr, "..", "../keymap.json"},
        BaseDirCase{"pelloro", nullptr, "../../..", "../../../keymap.json"},
        BaseDirCase{"/Users/a/Pelloro.app/Contents/MacOS/pelloro", nullptr, "/Users/a",
                    "/Users/a/keymap.json"}));

// No slash is added after the root: "/" and "daemon.pid" give "/daemon.pid", not "//daemon.pid".
TEST(JoinPathTest, PutsOneSlashBetween) {
  EXPECT_EQ(join_path("/Users/a/Scripts", "daemon.pid"), "/Users/a/Scripts/daemon.pid");
  EXPECT_EQ(join_path("/", "daemon.pid"), "/daemon.pid");
  EXPECT_EQ(join_path("rel", "daemon.pid"), "rel/daemon.pid");
}

}  // namespace
}  // namespace pelloro
