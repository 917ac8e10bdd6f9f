// The process-wide values leave the system's own names usable by code in the namespace.
#include <dirent.h>
#include <gtest/gtest.h>

#include "daemon/daemon.h"

namespace pelloro {
namespace {

TEST(ProcessValues, TheSystemsDirStaysVisibleInTheNamespace) {
  DIR* folder = ::opendir(".");
  ASSERT_NE(folder, nullptr);
  EXPECT_EQ(::closedir(folder), 0);
}

}  // namespace
}  // namespace pelloro
