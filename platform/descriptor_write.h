// Writing a whole buffer to a POSIX descriptor (used by console_io_posix.cpp and
// files_posix.cpp only; the rest of the code goes through those services).
#pragma once
#include <cstddef>

namespace zel::platform {

// Writes the n bytes to fd, retrying after interrupted and partial writes. A descriptor in
// non-blocking mode (one a parent process shares with us that way) may be full for a while:
// the write waits until it takes more rather than drop the rest. False when a write fails,
// writes nothing, or the descriptor reports an error; errno then tells why.
bool write_fully(int fd, const void* data, size_t n);

}  // namespace zel::platform
