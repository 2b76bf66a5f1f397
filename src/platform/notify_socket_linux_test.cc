// The notification socket against datagram sockets the test listens on.
#include "platform/notify_socket.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>

#include "testing/fakes.h"

namespace qiv {
namespace {

// A bound datagram socket: a path, or an abstract name when it starts with '@'.
class Listener {
 public:
  explicit Listener(const std::string& address) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path, address.data(), address.size());
    if (address[0] == '@') a.sun_path[0] = '\0';
    // The same length as open_notify_socket() works out; for an abstract name, another length
    // would bind another name and the sends would miss it.
    socklen_t len =
        socklen_t(offsetof(sockaddr_un, sun_path) + address.size() + (address[0] == '@' ? 0 : 1));
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), len), 0) << std::strerror(errno);
  }
  ~Listener() { ::close(fd_); }
  std::string receive() {
    char buf[4096];
    ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
    return n < 0 ? "<none>" : std::string(buf, size_t(n));
  }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

TEST(NotifySocketTest, SendsOneDatagramPerMessageToAPathOrAnAbstractName) {
  testing::TempDir dir;
  // Abstract names have no directory to keep them apart; the process id does it for test runs
  // going on at the same time.
  const std::string abstract = "@qiv-notify-test-" + std::to_string(::getpid());
  for (const std::string& address : {dir.path() + "/notify", abstract}) {
    SCOPED_TRACE(address);
    Listener listener(address);
    std::string why;
    auto socket = open_notify_socket(address, &why);
    ASSERT_TRUE(socket) << why;
    EXPECT_EQ(socket->send("READY=1\nSTATUS=En attente"), 0);
    EXPECT_EQ(socket->send("WATCHDOG=1"), 0);
    // Both messages were queued before this first read, so getting them back one by one shows that
    // their boundaries are kept; the third read shows that nothing else was sent.
    EXPECT_EQ(listener.receive(), "READY=1\nSTATUS=En attente");
    EXPECT_EQ(listener.receive(), "WATCHDOG=1");
    EXPECT_EQ(listener.receive(), "<none>");
  }
}

TEST(NotifySocketTest, NobodyListeningIsAnErrorOfTheSendNotABlock) {
  testing::TempDir dir;
  std::string why;
  auto missing = open_notify_socket(dir.path() + "/nobody", &why);
  ASSERT_TRUE(missing);
  // A path is looked up in the file system and isn't found; an abstract name has no file to miss,
  // so the same absence is a refused connection below.
  EXPECT_EQ(missing->send("READY=1"), -ENOENT);
  auto abstract = open_notify_socket("@qiv-nobody-" + std::to_string(::getpid()), &why);
  ASSERT_TRUE(abstract);
  EXPECT_EQ(abstract->send("READY=1"), -ECONNREFUSED);
}

TEST(NotifySocketTest, AFullQueueAnswersAtOnce) {
  testing::TempDir dir;
  Listener listener(dir.path() + "/notify");
  std::string why;
  auto socket = open_notify_socket(dir.path() + "/notify", &why);
  ASSERT_TRUE(socket);
  // Nobody reads: the listener's queue fills and the send says so at once.
  int r = 0;
  // Stops at the first error; the count only keeps the test finite if the queue never filled.
  for (int i = 0; i < 100000 && r == 0; ++i) r = socket->send(std::string(1000, 'x'));
  EXPECT_EQ(r, -EAGAIN);
}

TEST(NotifySocketTest, UnusableAddressesAreRefusedWithAReason) {
  // In order: empty, relative, an abstract name without a name, and a path of 201 characters, too
  // long for sun_path.
  for (const std::string& address : {std::string(), std::string("relative/notify"),
                                     std::string("@"), "/" + std::string(200, 'x')}) {
    SCOPED_TRACE(address);
    std::string why;
    EXPECT_FALSE(open_notify_socket(address, &why));
    EXPECT_FALSE(why.empty());
  }
}

}  // namespace
}  // namespace qiv
