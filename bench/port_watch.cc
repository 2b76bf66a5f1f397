// bench/port_watch PATH END_US OUT: the bench's eye on a file: port line.
// Watches PATH (inotify: woken by each write, not sampling it) until the
// wall clock passes END_US (microseconds since the epoch), and writes to
// OUT, one a line, the wall-clock time in microseconds at which each rise
// of the line (its file going from anything else to "1") was seen.
// Prints "ready" on standard output once it watches.
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

long long now_us() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// The line's state: the first byte of the file, 0 when there is none.
char line_state(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char c = 0;
  if (::pread(fd, &c, 1, 0) != 1) c = 0;
  ::close(fd);
  return c;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: port_watch PATH END_US OUT\n");
    return 2;
  }
  const char* path = argv[1];
  const long long end_us = std::atoll(argv[2]);
  const int in = ::inotify_init1(IN_CLOEXEC);
  if (in < 0 || ::inotify_add_watch(in, path, IN_MODIFY | IN_CLOSE_WRITE) < 0) {
    std::perror("port_watch: inotify");
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  std::vector<long long> rises;
  char last = line_state(path);
  for (;;) {
    const long long left_us = end_us - now_us();
    if (left_us <= 0) break;
    pollfd p{in, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left_us / 1000 + 1)) <= 0) continue;
    // The time is taken first: the write that woke the watcher is the rise.
    const long long seen = now_us();
    alignas(inotify_event) char events[4096];
    if (::read(in, events, sizeof events) <= 0) continue;
    const char state = line_state(path);
    if (state == last) continue;
    if (state == '1') rises.push_back(seen);
    if (state != 0) last = state;
  }
  FILE* out = std::fopen(argv[3], "w");
  if (!out) return 1;
  for (long long r : rises) std::fprintf(out, "%lld\n", r);
  std::fclose(out);
  return 0;
}
