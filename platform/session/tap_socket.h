// Where the simulated session keeps its tap sockets, and how to address one of them.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <string>
#include <string_view>

namespace pelloro::platform {

// The folder of the tap sockets inside the session folder `session`.
std::string taps_folder(const std::string& session);

// A Unix socket address for the entry `name` of the folder at `folder_path`, which the caller
// holds open as `folder_fd`. A path too long for sun_path is reached through
// /proc/self/fd/<folder_fd> instead. False when neither form fits.
bool tap_address(const std::string& folder_path, int folder_fd, std::string_view name,
                 sockaddr_un& address, socklen_t& length);

}  // namespace pelloro::platform
