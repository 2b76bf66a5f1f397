#include "qivstation/check.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
#define QIV_HAS_PORT_IO 1
#endif

#include <cerrno>
#include <filesystem>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/clock_sync.h"
#include "platform/dos_path.h"
#include "platform/file_system.h"
#include "qivcmd/environment.h"
#include "qivcmd/programs.h"
#include "qivstation/plan.h"
#include "qivstation/port_check.h"
#include "qivstation/programme.h"

extern char** environ;

namespace qiv::station_tool {
namespace {

constexpr long long kMiB = 1024LL * 1024;
constexpr long long kDefaultFloorMiB = 500;

std::string join_path(const std::string& dir, const std::string& name) {
  if (dir.empty() || dir == ".") return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

// A station directory: found as the controller finds "..\local" (letter
// case aside).
std::string station_path(const std::string& root, const std::string& name) {
  return dospath::resolve(join_path(root, name));
}

// "12 345".
std::string grouped(long long n) {
  std::string digits = std::to_string(n), out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i && (digits.size() - i) % 3 == 0) out += ' ';
    out += digits[i];
  }
  return out;
}

CheckLine directory_check(const std::string& name, const std::string& path, const CheckSources& src) {
  struct stat st {};
  const int rc = fs().stat(path, &st);
  if (rc != 0) return {Level::kError, "répertoire " + name + " (" + path + ") : " + errno_text(-rc)};
  if (!S_ISDIR(st.st_mode)) return {Level::kError, "répertoire " + name + " (" + path + ") : ce n'est pas un répertoire"};
  struct statvfs vfs {};
  if (fs().statvfs(path, &vfs) == 0 && (vfs.f_flag & ST_RDONLY))
    return {Level::kError, "répertoire " + name + " (" + path + ") : système de fichiers en lecture seule"};
  const int w = src.access(path, W_OK | X_OK);
  if (w != 0) return {Level::kError, "répertoire " + name + " (" + path + ") : écriture refusée : " + errno_text(-w)};
  return {Level::kOk, "répertoire " + name + " (" + path + ") présent, écriture permise"};
}

// The command interpreter: COMSPEC as the controller reads it (the entry
// named exactly so, from its first non-blank byte), started by path from
// pgm and from local, where the dump runs its commands.
CheckLine comspec_check(const std::string& pgm, const std::string& local, const CheckSources& src) {
  const char* raw = std::getenv("COMSPEC");
  if (!raw) return {Level::kError, "COMSPEC non défini : le contrôleur s'arrête à sa première commande (erreur 5)"};
  std::string value = raw;
  const size_t first = value.find_first_not_of(" \t");
  value = first == std::string::npos ? "" : value.substr(first);
  if (value.empty()) return {Level::kError, "COMSPEC vide"};
  const std::string head = "COMSPEC=" + value + " : ";
  std::vector<std::string> from = {pgm};
  if (value[0] != '/') from.push_back(local);
  for (const std::string& dir : from) {
    const std::string path = value[0] == '/' ? value : join_path(dir, value);
    struct stat st {};
    const int rc = fs().stat(path, &st);
    const std::string where = value[0] == '/' ? "" : " depuis " + dir;
    if (rc != 0) return {Level::kError, head + "introuvable" + where + " : " + errno_text(-rc)};
    if (!S_ISREG(st.st_mode)) return {Level::kError, head + "n'est pas un fichier" + where};
    const int x = src.access(path, X_OK);
    if (x != 0) return {Level::kError, head + "non exécutable" + where + " : " + errno_text(-x)};
  }
  return {Level::kOk, head + "exécutable" +
                          (value[0] == '/' ? std::string() : " depuis pgm et depuis local")};
}

// A program or batch file as the interpreter finds it, from pgm.
CheckLine program_check(const std::string& pgm, const std::string& word, const std::string& what,
                        bool batch_only) {
  const int here = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (::chdir(pgm.c_str()) != 0) {
    if (here >= 0) ::close(here);
    return {Level::kError, what + " : répertoire pgm inaccessible"};
  }
  const cmd::ProgramLookup found = cmd::find_program(word, cmd::Environment::from(environ));
  if (here >= 0) {
    [[maybe_unused]] int rc = ::fchdir(here);
    ::close(here);
  }
  using Kind = cmd::ProgramLookup::Kind;
  if (found.kind == Kind::kNone) {
    return {Level::kError, what + " introuvable (dans pgm" +
                                std::string(word.find('\\') == std::string::npos ? " ni dans PATH" : "") +
                                ", ou sans droit d'exécution)"};
  }
  if (batch_only && found.kind != Kind::kBatch) return {Level::kError, what + " : " + found.path + " n'est pas un fichier de commandes"};
  std::string path = found.path;
  if (!path.empty() && path[0] != '/') path = std::filesystem::path(join_path(pgm, path)).lexically_normal().string();
  return {Level::kOk, what + " : " + path};
}

CheckLine free_space_check(const std::string& name, const std::string& path, long long floor) {
  struct statvfs st {};
  const int rc = fs().statvfs(path, &st);
  if (rc != 0) return {Level::kError, "espace libre de " + name + " non mesurable : " + errno_text(-rc)};
  const long long unit = st.f_frsize ? (long long)st.f_frsize : (long long)st.f_bsize;
  const long long free_mib = (long long)st.f_bavail * unit / kMiB;
  const std::string text = "espace libre de " + name + " : " + grouped(free_mib) + " Mo (seuil " +
                           grouped(floor / kMiB) + " Mo, QIV1_MIN_FREE_MB)";
  if ((long long)st.f_bavail * unit < floor) return {Level::kError, text + " : sous le seuil"};
  return {Level::kOk, text};
}

CheckLine clock_check(const CheckSources& src) {
  const std::optional<bool> sync = src.clock_synchronised();
  if (!sync) return {Level::kWarning, "horloge : le noyau ne dit pas si elle est synchronisée"};
  if (!*sync)
    return {Level::kWarning, "horloge non synchronisée : les sessions s'ouvrent à l'heure que "
                               "donne l'horloge du PC, qui peut dériver"};
  return {Level::kOk, "horloge synchronisée"};
}

}  // namespace

std::string errno_text(int e) {
  switch (e) {
    case ENOENT: return "n'existe pas";
    case ENOTDIR: return "un élément du chemin n'est pas un répertoire";
    case EACCES:
    case EPERM: return "accès refusé";
    case EROFS: return "système de fichiers en lecture seule";
    case EISDIR: return "c'est un répertoire";
    case ENXIO: return "aucun lecteur ou périphérique absent";
    case ENODEV: return "périphérique absent";
    case EBUSY: return "occupé";
    case EIO: return "erreur d'entrée-sortie";
    case ENOSPC: return "disque plein";
    case ENOSYS: return "non disponible sur cette machine";
    default: return "erreur système " + std::to_string(e) + " (" + std::strerror(e) + ")";
  }
}

long long free_space_floor(std::string* remark) {
  const char* mb = std::getenv("QIV1_MIN_FREE_MB");
  if (mb && *mb) {
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(mb, &end, 10);
    if (errno == 0 && end && *end == '\0' && v >= 0 && v <= (1LL << 40)) return v * kMiB;
    *remark = std::string("QIV1_MIN_FREE_MB=") + mb + " n'est pas un nombre de Mo : seuil de 500 Mo";
  }
  return kDefaultFloorMiB * kMiB;
}

CheckSources CheckSources::system() {
  CheckSources s;
  s.clock_synchronised = [] { return qiv::clock_synchronised(); };
  s.access = [](const std::string& path, int mode) {
    return ::faccessat(AT_FDCWD, path.c_str(), mode, AT_EACCESS) == 0 ? 0 : -errno;
  };
  s.io_permission = [] {
#ifdef QIV_HAS_PORT_IO
    if (::ioperm(0x3BC, 1, 1) != 0) return -errno;
    ::ioperm(0x3BC, 1, 0);
    return 0;
#else
    return -ENOSYS;
#endif
  };
  s.gpio_line_info = [](const std::string& chip, unsigned offset, gpio_v2_line_info* info) {
    const int fd = fs().open(chip, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fd;
    *info = {};
    info->offset = offset;
    const int rc = ::ioctl(fd, GPIO_V2_GET_LINEINFO_IOCTL, info) == 0 ? 0 : -errno;
    fs().close(fd);
    return rc;
  };
  return s;
}

std::vector<CheckLine> check_station(const std::string& dir, const CheckSources& src) {
  std::vector<CheckLine> lines;
  // The station's root holds pgm; or `dir` is the start directory itself.
  std::string root = dir, pgm = station_path(dir, "pgm");
  if (!is_directory(pgm)) {
    pgm = dir.empty() ? "." : dir;
    root = join_path(pgm, "..");
  }
  const std::string local = station_path(root, "local");
  lines.push_back(directory_check("pgm", pgm, src));
  lines.push_back(directory_check("local", local, src));
  lines.push_back(directory_check("DATA", station_path(root, "DATA"), src));
  lines.push_back(directory_check("sum", station_path(root, "sum"), src));
  lines.push_back(comspec_check(pgm, local, src));
  lines.push_back(program_check(pgm, "..\\pgm\\remote", "programme de vidage « remote »", false));
  lines.push_back(program_check(pgm, "heure", "« heure »", false));
  lines.push_back(program_check(pgm, "r2rin_iq.bat", "« r2rin_iq.bat »", true));
  lines.push_back(check_port(std::getenv("QIV1_PORT"), src));
  std::string remark;
  const long long floor = free_space_floor(&remark);
  if (!remark.empty()) lines.push_back({Level::kWarning, remark});
  lines.push_back(free_space_check("local", local, floor));
  lines.push_back(free_space_check("DATA", station_path(root, "DATA"), floor));
  lines.push_back(clock_check(src));

  const std::string programme = join_path(pgm, "sessions.lst");
  const Programme p = read_programme(programme);
  if (!p.readable) {
    lines.push_back({Level::kError, "programme " + programme + " : " + p.why});
  } else if (p.warnings.empty()) {
    lines.push_back({Level::kOk, "programme " + programme + " : " + std::to_string(p.table.size()) +
                                     " session(s), aucune remarque"});
  } else {
    for (const Warning& w : p.warnings)
      lines.push_back({Level::kWarning, "programme : " + warning_text(w)});
  }
  return lines;
}

std::string check_text(const std::vector<CheckLine>& lines) {
  std::string out;
  for (const CheckLine& l : lines) {
    const char* tag = l.level == Level::kOk ? "OK" : l.level == Level::kWarning ? "ATTENTION" : "ERREUR";
    char head[16];
    std::snprintf(head, sizeof head, "%-10s ", tag);
    out += head + l.text + "\n";
  }
  return out;
}

int check_status(const std::vector<CheckLine>& lines) {
  int status = kNothingToSay;
  for (const CheckLine& l : lines) {
    if (l.level == Level::kError) return kUnreadable;
    if (l.level == Level::kWarning) status = kWarnings;
  }
  return status;
}

int run_check(const Args& args, const CheckSources& sources, std::string* out, std::string* err) {
  if (args.size() > 1 || (!args.empty() && !args[0].empty() && args[0][0] == '-')) {
    *err += "usage : qivstation check [REP]\n";
    return kUnreadable;
  }
  const std::vector<CheckLine> lines = check_station(args.empty() ? "." : args[0], sources);
  *out += check_text(lines);
  return check_status(lines);
}

int check(const Args& args) {
  std::string out, err;
  const int status = run_check(args, CheckSources::system(), &out, &err);
  std::fputs(out.c_str(), stdout);
  std::fputs(err.c_str(), stderr);
  return status;
}

}  // namespace qiv::station_tool
