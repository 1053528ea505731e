#pragma once

#include <string_view>

#include "platform/error.hpp"

namespace quinvel {

// Small wrappers over file descriptors, shared by the file helpers of this folder.

// Writes all of `bytes`, going on after short writes and interrupted calls.
Result<void> write_all_fd(int fd, std::string_view bytes);

// Opens a regular file (or a directory, which fails at its first read) for reading; a
// FIFO, a device or a socket fails with k_not_regular_message, so no store entry can
// hang a command or feed it without end. Links are followed.
Result<int> open_for_reading(const char* path);

// Closes `fd`, reporting a failed close (where a deferred write error shows).
Result<void> close_fd(int fd);

} // namespace quinvel
