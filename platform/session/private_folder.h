// Whether a folder of the session belongs to this user alone, so that no other user can plant
// sockets or files in it.
#pragma once

namespace pelloro::platform {

// True when `folder_fd` is a directory owned by this process's user that others cannot
// write to.
bool is_private_folder(int folder_fd);

}  // namespace pelloro::platform
