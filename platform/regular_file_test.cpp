/*
 * Runs one parameterised test over kinds of object that can stand at a name, each paired with open
 * flags and whether open_regular_file should keep it. Each case builds its object in a scratch
 * folder and then opens it twice, by full path and relative to a folder descriptor. Both calls
 * must give the same outcome, and any kept descriptor must be close-on-exec.
 */
#include "platform/regular_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/session/scratch_folder.h"

namespace pelloro::platform {
namespace {

struct Kind {
  const char* name;
  void (*make)(const std::string& path);  // puts something at `path`, or nothing
  int flags;
  // Whether both forms of the call are expected to return a descriptor.
  bool opened;
};

// Lets gtest show a failing case by its name instead of its raw bytes.
void PrintTo(const Kind& c, std::ostream* os) {
  *os << c.name;
}

void regular(const std::string& path) {
  std::ofstream(path) << "text";
}

void fifo(const std::string& path) {
  ::mkfifo(path.c_str(), 0600);
}

class OpenRegularFile : public ::testing::TestWithParam<Kind> {
 protected:
  ScratchFolder folder_;
  const std::string dir_ = folder_.path();
};

// Every kind of file returns at once; only a regular file is kept, named by path or relative
// to a folder alike.
TEST_P(OpenRegularFile, KeepsOnlyARegularFile) {
  const Kind& c = GetParam();
  const std::string path = dir_ + "/file";
  c.make(path);
  // O_PATH is enough here, because this descriptor only serves as the base for openat.
  const int folder_fd = ::open(dir_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder_fd, 0);
  for (const int fd : {open_regular_file(path, c.flags, 0600),
                       open_regular_file(folder_fd, "file", c.flags, 0600)}) {
    EXPECT_EQ(fd >= 0, c.opened);
    if (fd >= 0) {
      EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
      ::close(fd);
    }
  }
  ::close(folder_fd);
}

// Without O_NONBLOCK, the FIFO cases would hang. Opening a FIFO for reading without a writer
// returns at once and is then refused as not regular, while opening one for writing without a
// reader fails outright.
INSTANTIATE_TEST_SUITE_P(
    Platform, OpenRegularFile,
    ::testing::Values(
        Kind{"RegularForReading", regular, O_RDONLY, true},
        Kind{"RegularForWriting", regular, O_WRONLY | O_CREAT, true},
        Kind{"CreatedForWriting", [](const std::string&) {}, O_WRONLY | O_CREAT, true},
        Kind{"MissingForReading", [](const std::string&) {}, O_RDONLY, false},
        Kind{"LinkToARegularFile",
             [](const std::string& path) {
               // The link is followed, so the target's type decides the case, and a regular target
               // is kept.
               regular(path + ".target");
               std::filesystem::create_symlink(path + ".target", path);
             },
             O_RDONLY, true},
        Kind{"FolderForReading",
             [](const std::string& path) { std::filesystem::create_directory(path); }, O_RDONLY,
             false},
        Kind{"FifoWithoutWriterForReading", fifo, O_RDONLY, false},
        Kind{"FifoWithoutReaderForWriting", fifo, O_WRONLY | O_CREAT, false},
        Kind{"DeviceForReading",
             [](const std::string& path) { std::filesystem::create_symlink("/dev/null", path); },
             O_RDONLY, false}),
    [](const ::testing::TestParamInfo<Kind>& info) { return info.param.name; });

}  // namespace
}  // namespace pelloro::platform
