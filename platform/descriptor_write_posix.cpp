// Writing a whole buffer to a POSIX descriptor (see descriptor_write.h).
#include "platform/descriptor_write.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace zel::platform {

bool write_fully(int fd, const void* data, size_t n) {
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        // At most 1 GiB a call: the system caps a single write below 2 GiB anyway.
        ssize_t w = ::write(fd, p, std::min<size_t>(n, size_t(1) << 30));
        if (w < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                pollfd ready = {fd, POLLOUT, 0};
                if (poll(&ready, 1, -1) < 0 && errno != EINTR) return false;
                if (ready.revents & (POLLERR | POLLNVAL)) {
                    errno = EIO;
                    return false;
                }
                continue;
            }
            return false;
        }
        if (w == 0) {
            errno = EIO;   // nothing written and no reason given
            return false;
        }
        p += w;
        n -= size_t(w);
    }
    return true;
}

}  // namespace zel::platform
