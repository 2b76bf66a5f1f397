/*
 * Checks and lays out the manager's address once, then gives the caller an object that owns an
 * unconnected datagram socket and a copy of that address. A bad address is refused at opening,
 * with a reason; a missing listener shows only as the negative errno of a send. Both ways of
 * sending return at once when the queue is full and try again only after EINTR.
 */
#include "platform/notify_socket.h"

#include "platform/errno_text.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

namespace qiv {
namespace {

class UnixDatagramSocket : public NotifySocket {
 public:
  UnixDatagramSocket(int fd, const sockaddr_un& address, socklen_t length)
      : fd_(fd), address_(address), length_(length) {}
  ~UnixDatagramSocket() override { ::close(fd_); }

  int send(std::string_view message) override {
    // Sent to the address each time (not connected), so a manager that
    // re-creates its socket is still reached.
    for (;;) {
      ssize_t n = ::sendto(fd_, message.data(), message.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                           reinterpret_cast<const sockaddr*>(&address_), length_);
      if (n >= 0) return 0;
      if (errno != EINTR) return -errno;
    }
  }

  // The descriptor travels as a control message beside the text. The receiver gets a duplicate of
  // its own, so `fd` stays the caller's to close.
  int send_with_fd(std::string_view message, int fd) override {
    iovec iov{const_cast<char*>(message.data()), message.size()};
    // CMSG_SPACE counts the padding after the data, for the buffer; CMSG_LEN below leaves it out,
    // for the header.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr m{};
    m.msg_name = &address_;
    m.msg_namelen = length_;
    m.msg_iov = &iov;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&m);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
    for (;;) {
      if (::sendmsg(fd_, &m, MSG_DONTWAIT | MSG_NOSIGNAL) >= 0) return 0;
      if (errno != EINTR) return -errno;
    }
  }

 private:
  int fd_;
  sockaddr_un address_;
  socklen_t length_;
};

}  // namespace

std::unique_ptr<NotifySocket> open_notify_socket(const std::string& address, std::string* why) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  const bool abstract = !address.empty() && address[0] == '@';
  if (address.empty() || (!abstract && address[0] != '/')) {
    *why = "adresse \"" + address + "\" : ni chemin absolu ni nom abstrait (@nom)";
    return nullptr;
  }
  // A path needs room for its final zero: with the 108 bytes of sun_path, 107 characters at most.
  // "@" alone names nothing.
  if (address.size() >= sizeof a.sun_path || (abstract && address.size() < 2)) {
    *why = "adresse \"" + address + "\" invalide (longueur)";
    return nullptr;
  }
  std::memcpy(a.sun_path, address.data(), address.size());
  // An abstract name starts with a zero byte and is not zero-terminated.
  if (abstract) a.sun_path[0] = '\0';
  // Each byte counted here belongs to an abstract name, so a zero too many would make another
  // name. With sun_path at offset 2, "/run/n" gives 2 + 6 + 1 = 9 and "@qiv" gives 2 + 4 = 6.
  const socklen_t length =
      socklen_t(offsetof(sockaddr_un, sun_path) + address.size() + (abstract ? 0 : 1));
  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    *why = std::string("socket : ") + errno_text(errno);
    return nullptr;
  }
  return std::make_unique<UnixDatagramSocket>(fd, a, length);
}

}  // namespace qiv
