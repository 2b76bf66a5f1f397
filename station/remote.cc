// remote: the dump program of the demonstration station. It stands in for
// the program that empties the GPS receiver's memory over a serial line: it
// writes a few raw data files whose names begin with "r" and, with -s, a
// summary "remote.sum" into the current directory, which is where the
// controller runs it from ("..\pgm\remote -c 0 -d 7.0 -g 24.0 -s", from the
// receiving directory "local").
//
// There is no receiver behind it. The records are fakes computed from the
// UTC time alone, so two runs in the same second write the same bytes.
// Environment switches let a test choose what a dump brings back; see
// usage_text().

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace {

// What the command line asks for. The defaults are the values the controller
// passes, so a bare "remote" behaves like the controller's dump except that
// it writes no summary.
struct Options {
  int port = 0;          // -c: serial port of the receiver, 0 to 3 (COM1 to COM4)
  double mask = 7.0;     // -d: elevation mask in degrees; lower satellites are left out
  double hours = 24.0;   // -g: how many hours of receiver memory to dump
  bool summary = false;  // -s: write "remote.sum" after the data files
};

// What a run brings back, chosen by QIV_REMOTE_MODE.
struct Mode {
  enum Kind { kOk, kFail, kEmpty, kCount, kSlow } kind = kOk;
  long count = 3;        // data files written (kOk: 3, kCount: as given)
  double seconds = 0.0;  // kSlow: pause before the dump
};

constexpr const char* kProgram = "remote";
constexpr int kUsageStatus = 2;
constexpr long kMaxCount = 999;  // three digits in the 8.3 name
constexpr double kMaxSlow = 3600.0;
constexpr int kEpochs = 8;      // epochs per observation file
constexpr int kInterval = 30;   // seconds between epochs
constexpr int kSatellites = 8;  // satellites tracked by the fake receiver

const char* usage_text() {
  return "usage : remote [-c PORT] [-d MASQUE] [-g HEURES] [-s]\n"
         "Vide la memoire du recepteur GPS local dans le repertoire courant\n"
         "(station de demonstration : les donnees sont simulees).\n"
         "  -c PORT    port serie du recepteur, 0 a 3 (0 = COM1) ; defaut 0\n"
         "  -d MASQUE  masque d'elevation en degres, 0 a 90 ; defaut 7.0\n"
         "  -g HEURES  heures de memoire a vider, plus de 0 et au plus 168 ;\n"
         "             defaut 24.0 (seules les dernieres epoques sont simulees)\n"
         "  -s         ecrit le resume remote.sum apres les fichiers de donnees\n"
         "Fichiers ecrits : rJJJh.obs, rJJJh.nav, rJJJh.met (JJJ jour de l'annee,\n"
         "h lettre de l'heure TU, a = 0 h ... x = 23 h).\n"
         "Variables d'environnement (essais) :\n"
         "  QIV_REMOTE_MODE=ok        defaut : 3 fichiers de donnees\n"
         "  QIV_REMOTE_MODE=fail      pas de reponse : rien d'ecrit, statut 1\n"
         "  QIV_REMOTE_MODE=empty     memoire vide : rien d'ecrit, statut 0\n"
         "  QIV_REMOTE_MODE=count:N   N fichiers rJJJhNNN.obs (0 a 999)\n"
         "  QIV_REMOTE_MODE=slow:S    attend S secondes, puis comme ok\n"
         "  QIV_REMOTE_FAIL_FIRST=N   les N premiers lancements ne recoivent rien\n"
         "                            (statut 1) ; compte dans .remote-runs, a cote\n"
         "                            du programme\n"
         "Le listage de \"local\" compte aussi remote.sum (avec -s) et f_dir : le\n"
         "test de presence du controleur passe des que ce compte atteint 2.\n";
}

// Ends the run on a command-line or environment mistake.
[[noreturn]] void usage_error(const std::string& message) {
  std::fprintf(stderr, "%s: %s\n%s", kProgram, message.c_str(), usage_text());
  std::exit(kUsageStatus);
}

// Reads all of `text` as a finite number; false when anything is left over.
bool parse_number(const char* text, double* value) {
  if (*text == '\0') return false;
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(text, &end);
  if (*end != '\0' || errno != 0 || !std::isfinite(v)) return false;
  *value = v;
  return true;
}

// Reads all of `text` as a whole number of decimal digits.
bool parse_whole(const char* text, long* value) {
  if (*text < '0' || *text > '9') return false;
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text, &end, 10);
  if (*end != '\0' || errno != 0) return false;
  *value = v;
  return true;
}

// Options are one letter after '-', with the value either attached ("-c0")
// or in the next argument ("-c 0"); a repeated option takes its last value.
Options parse_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-h" || arg == "-?" || arg == "--help") {
      std::fputs(usage_text(), stdout);
      std::exit(0);
    }
    if (arg.size() < 2 || arg[0] != '-') usage_error("argument inattendu : " + arg);
    const char letter = arg[1];
    if (letter == 's') {
      if (arg.size() != 2) usage_error("option inconnue : " + arg);
      o.summary = true;
      continue;
    }
    if (letter != 'c' && letter != 'd' && letter != 'g') usage_error("option inconnue : " + arg);
    const char* value = nullptr;
    if (arg.size() > 2) {
      value = argv[i] + 2;
    } else if (i + 1 < argc) {
      value = argv[++i];
    } else {
      usage_error(std::string("valeur manquante pour -") + letter);
    }
    const std::string bad = std::string("valeur incorrecte pour -") + letter + " : " + value;
    if (letter == 'c') {
      long port = 0;
      if (!parse_whole(value, &port) || port > 3) usage_error(bad);
      o.port = static_cast<int>(port);
    } else if (letter == 'd') {
      if (!parse_number(value, &o.mask) || o.mask < 0.0 || o.mask > 90.0) usage_error(bad);
    } else {
      if (!parse_number(value, &o.hours) || o.hours <= 0.0 || o.hours > 168.0) usage_error(bad);
    }
  }
  return o;
}

Mode parse_mode(const char* text) {
  Mode m;
  if (text == nullptr || *text == '\0') return m;
  const std::string_view t = text;
  const std::string bad = std::string("QIV_REMOTE_MODE incorrect : ") + text;
  if (t == "ok") return m;
  if (t == "fail") {
    m.kind = Mode::kFail;
  } else if (t == "empty") {
    m.kind = Mode::kEmpty;
  } else if (t.starts_with("count:")) {
    m.kind = Mode::kCount;
    if (!parse_whole(text + 6, &m.count) || m.count > kMaxCount) usage_error(bad);
  } else if (t.starts_with("slow:")) {
    m.kind = Mode::kSlow;
    if (!parse_number(text + 5, &m.seconds) || m.seconds < 0.0 || m.seconds > kMaxSlow) {
      usage_error(bad);
    }
  } else {
    usage_error(bad);
  }
  return m;
}

// --- fake records -----------------------------------------------------------

// A fixed mixing function: every fake value is a function of the time and
// the satellite, never of a random source.
std::uint64_t mix(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// A number in [0, 1) drawn from (a, b).
double unit(std::uint64_t a, std::uint64_t b) {
  return static_cast<double>(mix(mix(a) ^ b) >> 11) / 9007199254740992.0;
}

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
  char buf[256];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  return buf;
}

// "YYYY MM DD HH:MM:SS" in UTC.
std::string stamp(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  return format("%04d %02d %02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// Lines of every data file end with CR LF, as on the station's own disks.
void line(std::string* out, const std::string& text) {
  *out += text;
  *out += "\r\n";
}

// The satellites in view during the hour of `t`: distinct PRNs 1 to 32.
std::vector<int> satellites(std::time_t t) {
  std::vector<int> prns;
  const std::uint64_t hour = static_cast<std::uint64_t>(t / 3600);
  for (std::uint64_t k = 0; prns.size() < kSatellites; ++k) {
    const int prn = 1 + static_cast<int>(mix(hour * 64 + k) % 32);
    bool seen = false;
    for (int p : prns) seen = seen || p == prn;
    if (!seen) prns.push_back(prn);
  }
  return prns;
}

// Elevation in degrees of `prn` at `t`: a value fixed for the hour plus a
// slow drift, always within (0, 90), so a mask of 0 keeps every satellite,
// 90 keeps none, and 7 drops the lowest ones at times.
double elevation(int prn, std::time_t t) {
  const std::uint64_t hour = static_cast<std::uint64_t>(t / 3600);
  const double base = 8.0 + 72.0 * unit(hour, static_cast<std::uint64_t>(prn));
  const double rate = (unit(hour + 1000, static_cast<std::uint64_t>(prn)) - 0.5) * 0.004;
  return base + rate * static_cast<double>(t % 3600);
}

std::string observations(const std::string& name, std::time_t last, const Options& o) {
  std::string out;
  line(&out, "* Donnees brutes du recepteur GPS local (simulation)");
  line(&out, format("* Fichier %s  port %d  masque %.1f deg  memoire %.1f h", name.c_str(), o.port,
                    o.mask, o.hours));
  line(&out, format("* Epoques toutes les %d s : PRN, C1 (m), L1 (cycles), S1 (dBHz), elev (deg)",
                    kInterval));
  const std::vector<int> prns = satellites(last);
  for (int e = kEpochs - 1; e >= 0; --e) {
    const std::time_t t = last - static_cast<std::time_t>(e) * kInterval;
    std::vector<int> seen;
    for (int prn : prns) {
      if (elevation(prn, t) >= o.mask) seen.push_back(prn);
    }
    line(&out, format("> %s.000 %2zu", stamp(t).c_str(), seen.size()));
    for (int prn : seen) {
      const double el = elevation(prn, t);
      const std::uint64_t p = static_cast<std::uint64_t>(prn);
      const double range0 =
          20000000.0 + 5500000.0 * unit(static_cast<std::uint64_t>(t / 3600), p + 64);
      const double rate = (unit(static_cast<std::uint64_t>(t / 3600), p + 128) - 0.5) * 1600.0;
      const double c1 = range0 + rate * static_cast<double>(t % 3600);
      const double l1 = c1 / 0.190293672798 + 1000.0 * unit(static_cast<std::uint64_t>(t), p);
      const double snr = 30.0 + el * 0.25;
      line(&out, format("G%02d %14.3f %15.3f %5.1f %5.1f", prn, c1, l1, snr, el));
    }
  }
  return out;
}

std::string navigation(const std::string& name, std::time_t last) {
  std::string out;
  line(&out, "* Ephemerides radiodiffusees (simulation)");
  line(&out, format("* Fichier %s", name.c_str()));
  const std::time_t toe = last - last % 7200;
  for (int prn : satellites(last)) {
    const std::uint64_t p = static_cast<std::uint64_t>(prn);
    const std::uint64_t k = static_cast<std::uint64_t>(toe);
    line(&out,
         format("G%02d %s sqrtA %11.6f  e %10.8f  i0 %10.8f", prn, stamp(toe).c_str(),
                5153.0 + unit(k, p) * 1.5, unit(k, p + 32) * 0.02, 0.94 + unit(k, p + 96) * 0.05));
    line(&out, format("    OMEGA0 %12.9f  omega %12.9f  M0 %12.9f", (unit(k, p + 160) - 0.5) * 6.28,
                      (unit(k, p + 224) - 0.5) * 6.28, (unit(k, p + 288) - 0.5) * 6.28));
  }
  return out;
}

std::string meteo(const std::string& name, std::time_t last) {
  std::string out;
  line(&out, "* Capteur meteo de la station (simulation)");
  line(&out, format("* Fichier %s  pression (hPa), temperature (C), humidite (%%)", name.c_str()));
  for (int e = kEpochs - 1; e >= 0; --e) {
    const std::time_t t = last - static_cast<std::time_t>(e) * kInterval;
    const std::uint64_t day = static_cast<std::uint64_t>(t / 86400);
    const double hour = static_cast<double>(t % 86400) / 3600.0;
    const double pressure = 1005.0 + 15.0 * unit(day, 1) + 0.02 * hour;
    const double temp = 4.0 + 10.0 * unit(day, 2) + 6.0 * std::sin((hour - 9.0) * 0.2618);
    const double humid = 50.0 + 40.0 * unit(day, 3) - 1.5 * (temp - 10.0);
    line(&out, format("%s  %7.1f  %5.1f  %3.0f", stamp(t).c_str(), pressure, temp,
                      std::fmin(100.0, std::fmax(5.0, humid))));
  }
  return out;
}

// --- files ------------------------------------------------------------------

// Writes `content` to `name` complete or not at all: the bytes go to a
// temporary name that the controller's "r*.*" never matches, and only the
// finished, closed file is renamed into place.
bool write_whole(const std::string& name, const std::string& content) {
  const std::string tmp = ".tmp-" + name;
  std::FILE* f = std::fopen(tmp.c_str(), "wb");
  if (f == nullptr) {
    std::fprintf(stderr, "%s: impossible de creer %s : %s\n", kProgram, tmp.c_str(),
                 std::strerror(errno));
    return false;
  }
  // On disk before it takes its name, and the name on disk before the
  // program says it is done: a power cut never leaves a short file under a
  // name the controller archives.
  const bool written = std::fwrite(content.data(), 1, content.size(), f) == content.size() &&
                       std::fflush(f) == 0 && ::fsync(fileno(f)) == 0;
  const bool closed = std::fclose(f) == 0;
  if (!written || !closed || std::rename(tmp.c_str(), name.c_str()) != 0) {
    std::fprintf(stderr, "%s: ecriture de %s impossible : %s\n", kProgram, name.c_str(),
                 std::strerror(errno));
    std::remove(tmp.c_str());
    return false;
  }
  const int dir = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

// The run count of QIV_REMOTE_FAIL_FIRST lives beside the executable, not in
// the receiving directory: there it would be listed, copied and deleted with
// the data. Returns this run's number (1 for the first), or 0 when the count
// cannot be kept.
long next_run_number(const char* argv0) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) exe = fs::absolute(argv0, ec);
  const fs::path state = exe.parent_path() / ".remote-runs";
  long runs = 0;
  if (std::FILE* f = std::fopen(state.c_str(), "rb")) {
    if (std::fscanf(f, "%ld", &runs) != 1 || runs < 0) runs = 0;
    std::fclose(f);
  }
  ++runs;
  const fs::path tmp = exe.parent_path() / ".remote-runs.tmp";
  std::FILE* f = std::fopen(tmp.c_str(), "wb");
  if (f == nullptr) return 0;
  const bool ok = std::fprintf(f, "%ld\n", runs) > 0;
  if (std::fclose(f) != 0 || !ok || std::rename(tmp.c_str(), state.c_str()) != 0) {
    std::remove(tmp.c_str());
    return 0;
  }
  return runs;
}

std::string received(long n) {
  if (n == 0) return "aucun fichier recu";
  if (n == 1) return "1 fichier recu";
  return std::to_string(n) + " fichiers recus";
}

}  // namespace

int main(int argc, char** argv) {
  const Options opt = parse_options(argc, argv);
  const Mode mode = parse_mode(std::getenv("QIV_REMOTE_MODE"));

  long fail_first = 0;
  if (const char* ff = std::getenv("QIV_REMOTE_FAIL_FIRST"); ff != nullptr && *ff != '\0') {
    if (!parse_whole(ff, &fail_first)) {
      usage_error(std::string("QIV_REMOTE_FAIL_FIRST incorrect : ") + ff);
    }
  }

  std::printf("Vidage du recepteur local (port %d)...", opt.port);
  std::fflush(stdout);

  if (fail_first > 0) {
    const long run = next_run_number(argv[0]);
    if (run == 0) {
      std::printf("\n");
      std::fprintf(stderr, "%s: compte des lancements impossible a tenir (.remote-runs)\n",
                   kProgram);
      return kUsageStatus;
    }
    if (run <= fail_first) {
      std::printf(" echec\n");
      std::fprintf(stderr, "%s: pas de reponse du recepteur (lancement %ld sur %ld sans reponse)\n",
                   kProgram, run, fail_first);
      return 1;
    }
  }

  if (mode.kind == Mode::kFail) {
    std::printf(" echec\n");
    std::fprintf(stderr, "%s: pas de reponse du recepteur sur le port %d\n", kProgram, opt.port);
    return 1;
  }
  if (mode.kind == Mode::kEmpty) {
    std::printf(" %s\n", received(0).c_str());
    return 0;
  }
  if (mode.kind == Mode::kSlow && mode.seconds > 0.0) {
    const double whole = std::floor(mode.seconds);
    timespec pause{static_cast<std::time_t>(whole),
                   static_cast<long>((mode.seconds - whole) * 1e9)};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
  }

  // Every name and record follows from this one reading of the clock.
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  const std::string base = format("r%03d%c", tm.tm_yday + 1, static_cast<char>('a' + tm.tm_hour));
  const std::time_t last = now - now % kInterval;

  struct Written {
    std::string name;
    std::size_t size;
  };
  std::vector<Written> files;
  auto put = [&files](const std::string& name, const std::string& content) {
    if (!write_whole(name, content)) return false;
    files.push_back({name, content.size()});
    return true;
  };

  bool ok = true;
  if (mode.kind == Mode::kCount) {
    // Consecutive slices of memory, the newest last.
    for (long i = 0; ok && i < mode.count; ++i) {
      const std::string name = format("%s%03ld.obs", base.c_str(), i + 1);
      const std::time_t end =
          last - static_cast<std::time_t>(mode.count - 1 - i) * kEpochs * kInterval;
      ok = put(name, observations(name, end, opt));
    }
  } else {
    ok = put(base + ".obs", observations(base + ".obs", last, opt)) &&
         put(base + ".nav", navigation(base + ".nav", last)) &&
         put(base + ".met", meteo(base + ".met", last));
  }
  if (!ok) {
    std::printf(" interrompu\n");
    return 1;
  }

  if (opt.summary) {
    std::string sum;
    line(&sum, "Vidage du recepteur GPS local (station de demonstration)");
    line(&sum, format("Recepteur : simulation, port %d (COM%d)", opt.port, opt.port + 1));
    line(&sum, format("Date TU   : %02d/%02d/%04d %02d:%02d:%02d", tm.tm_mday, tm.tm_mon + 1,
                      tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec));
    line(&sum, format("Options   : masque %.1f deg, memoire %.1f h", opt.mask, opt.hours));
    line(&sum, format("Fichiers  : %zu", files.size()));
    for (const Written& w : files)
      line(&sum, format("  %-12s %8zu octets", w.name.c_str(), w.size));
    if (!write_whole("remote.sum", sum)) {
      std::printf(" interrompu\n");
      return 1;
    }
  }

  std::printf(" %s\n", received(static_cast<long>(files.size())).c_str());
  return 0;
}
