/*
 * Judges the folder by fstat on its descriptor, so the owner and write bits belong to the object
 * actually held.
 */
#include "platform/session/private_folder.h"

#include <sys/stat.h>
#include <unistd.h>

namespace pelloro::platform {

bool is_private_folder(int folder_fd) {
  struct stat info {};
  return ::fstat(folder_fd, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
         (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace pelloro::platform
