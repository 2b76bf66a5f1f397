// The service manager's notification socket: one datagram per message, to
// the address the manager gave in NOTIFY_SOCKET.
#pragma once

#include <cerrno>
#include <memory>
#include <string>
#include <string_view>

namespace qiv {

class NotifySocket {
 public:
  virtual ~NotifySocket() = default;
  // Sends `message` as one datagram without ever blocking. 0, or -errno
  // (-EAGAIN when the manager's queue is full, -ECONNREFUSED or -ENOENT
  // when nobody listens there).
  virtual int send(std::string_view message) = 0;
  // Sends `message` with a copy of the descriptor `fd` (SCM_RIGHTS), as
  // the manager's barrier asks; as send() otherwise. -ENOSYS where a
  // socket cannot pass descriptors.
  virtual int send_with_fd(std::string_view /*message*/, int /*fd*/) { return -ENOSYS; }
};

// A datagram socket that sends to `address`: a file system path, or "@name"
// for a name in the abstract namespace. Null, with the reason in `*why`,
// when the address is unusable (empty, too long, relative) or no socket can
// be made. Whether anybody listens is only known at the first send.
std::unique_ptr<NotifySocket> open_notify_socket(const std::string& address, std::string* why);

}  // namespace qiv
