// heure: the station's time check, run by the controller at start-up and
// around every session so that the screen (and whoever reads it later) sees
// the computer's Universal Time next to the session's own times. It prints
// the UTC time and date and, where the kernel can tell, whether the clock is
// kept synchronised; it always ends with status 0, as the controller reads
// no status anyway.

#include <sys/timex.h>

#include <cstdio>
#include <ctime>

int main() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  std::printf("Heure TU : %02d:%02d:%02d le %02d/%02d/%04d\n", tm.tm_hour, tm.tm_min, tm.tm_sec,
              tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900);

  // A read-only query (no mode bits set): allowed without privilege. When
  // the kernel refuses it, nothing is known and nothing is claimed.
  timex tx{};
  const int state = ntp_adjtime(&tx);
  if (state != -1) {
    const bool unsynced = state == TIME_ERROR || (tx.status & STA_UNSYNC) != 0;
    std::printf("%s\n", unsynced ? "horloge non synchronisee" : "horloge synchronisee");
  }
  return 0;
}
