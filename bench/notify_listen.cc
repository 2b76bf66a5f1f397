// bench/notify_listen PATH COUNT_FILE: a service manager's notification
// socket for the bench. Binds a datagram socket at PATH, takes every
// datagram, and on SIGTERM writes to COUNT_FILE how many came, how many were
// WATCHDOG=1, and the longest time between two WATCHDOG=1 in milliseconds
// (on the monotonic clock; 0 with fewer than two).
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {
volatile sig_atomic_t stop = 0;
void on_term(int) { stop = 1; }

long long monotonic_ms() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: notify_listen PATH COUNT_FILE\n");
    return 2;
  }
  struct sigaction sa = {};
  sa.sa_handler = on_term;
  sigaction(SIGTERM, &sa, nullptr);  // no SA_RESTART: recv returns EINTR
  int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, argv[1], sizeof a.sun_path - 1);
  ::unlink(argv[1]);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    std::perror("bind");
    return 1;
  }
  long all = 0, watchdog = 0;
  long long last = -1, longest = 0;
  char buf[4096];
  while (!stop) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0) continue;
    ++all;
    if (std::string(buf, size_t(n)) != "WATCHDOG=1") continue;
    ++watchdog;
    const long long now = monotonic_ms();
    if (last >= 0 && now - last > longest) longest = now - last;
    last = now;
  }
  FILE* out = std::fopen(argv[2], "w");
  if (!out) return 1;
  std::fprintf(out, "%ld %ld %lld\n", all, watchdog, longest);
  std::fclose(out);
  return 0;
}
