// Whether a folder of the session belongs to this user alone, so that nobody else, the user's
// groups included, can plant or replace sockets or files in it.
#pragma once

namespace pelloro::platform {

// True when `folder_fd` is a directory owned by this process's user that neither its group
// nor others can write to.
bool is_private_folder(int folder_fd);

}  // namespace pelloro::platform
