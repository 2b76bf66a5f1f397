/*
 * Turns the QIV1_PORT setting into a single verdict line, kOk or kError, by trying the forms io,
 * ppdev:, file: and gpio: in turn; the branch that matches returns its own result and the rest
 * falls through to the unknown-value error. Direct port access and GPIO state are asked of the
 * sources passed in, while devices and files are really opened through fs() and closed at once,
 * with no byte written. These calls report failure as a negative errno, so the code compares with
 * -ENOENT and the like and negates the value again for errno_text.
 */
#include "qivstation/port_check.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/file_system.h"
#include "platform/port_gpio.h"

namespace qiv::station_tool {
namespace {

// The part before the last slash: "out" gives ".", "/out" gives "/" and "/var/q/out" gives
// "/var/q". Without the case for slash 0, a file in the root would yield an empty directory name.
std::string directory_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

CheckLine check_port(const char* value, const std::string& pgm, const ServiceUnit* service,
                     const CheckSources& sources) {
  // Unset (null) counts as io, but a variable set to an empty string does not: it matches no form
  // and ends at the unknown-value error.
  const std::string setting = value ? std::string("QIV1_PORT=") + value : "QIV1_PORT non défini (io)";
  const std::string_view v = value ? value : "io";
  constexpr std::string_view kPpdev = "ppdev:";
  constexpr std::string_view kFile = "file:";
  constexpr std::string_view kGpio = "gpio:";
  const std::string head = "ligne du port (" + setting + ") : ";

  if (v == "io") {
    const int rc = sources.io_permission();
    // Tested before the general failure because a machine without port access gains nothing from
    // the capability advised below.
    if (rc == -ENOSYS)
      return {Level::kError, head + "pas d'accès direct aux ports sur cette machine (x86 seulement) ; "
                                     "choisissez ppdev:, gpio: ou file:"};
    if (rc != 0)
      return {Level::kError, head + "accès direct au port 0x3BC refusé : " + errno_text(-rc) +
                                  " ; il y faut la capacité CAP_SYS_RAWIO (complément du service : "
                                  "AmbientCapabilities=CAP_SYS_RAWIO et CapabilityBoundingSet=CAP_SYS_RAWIO), "
                                  "ou le pilote du noyau : QIV1_PORT=ppdev:/dev/parport0"};
    return {Level::kOk, head + "accès direct au port 0x3BC accordé (la ligne n'est ni lue ni écrite)"};
  }
  if (v.starts_with(kPpdev)) {
    const std::string path(v.substr(kPpdev.size()));
    const int fd = fs().open(path, O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      // Stays empty for an errno with no known remedy, and the message then ends at the error
      // text.
      std::string fix;
      if (fd == -ENOENT)
        fix = " ; chargez le pilote du port parallèle : modprobe ppdev (à chaque démarrage : "
              "echo ppdev > /etc/modules-load.d/qiv1.conf) ; sans port parallèle, choisissez gpio: ou file:";
      else if (fd == -EACCES || fd == -EPERM)
        fix = " ; " + path + " appartient au groupe lp : usermod -a -G lp qiv1, puis systemctl restart qiv1";
      else if (fd == -ENXIO || fd == -ENODEV)
        fix = " ; aucun port parallèle derrière ce périphérique : modprobe parport_pc, et le port "
              "activé dans le BIOS";
      return {Level::kError, head + path + " ne s'ouvre pas : " + errno_text(-fd) + fix};
    }
    fs().close(fd);
    return {Level::kOk, head + path + " s'ouvre ; la réservation du port (PPCLAIM) n'est pas "
                               "essayée, elle attendrait un contrôleur qui le tient, et la ligne "
                               "n'est pas écrite"};
  }
  if (v.starts_with(kFile)) {
    const std::string written(v.substr(kFile.size()));
    // Must precede the joining with pgm: for pgm "/srv/q" an empty name would become "/srv/q/",
    // and the complaint would be about a directory instead of the setting.
    if (written.empty()) return {Level::kError, head + "aucun fichier après « file: »"};
    // The controller opens it from its start directory.
    const std::string path = written[0] == '/' ? written : (pgm == "." ? written : pgm + "/" + written);
    // Opened for writing without creating, emptying or writing it; a FIFO
    // without a reader answers at once instead of holding the open.
    const int fd = fs().open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      fs().close(fd);
      // The open proves only the rights of the process running this check; the service's sandbox
      // can still refuse the same path, so it is asked separately. An empty answer means no
      // objection.
      if (const std::string no = sandbox_refusal(service, path); !no.empty())
        return {Level::kError, head + path + " : " + no};
      return {Level::kOk, head + path + " s'ouvre en écriture (rien n'y est écrit)"};
    }
    // ENOENT covers both a missing file and a missing directory above it. For "/var/q/out" the
    // directory "/var/q" must exist, be writable and be allowed by the sandbox, in that order, for
    // an absent file to count as kOk.
    if (fd == -ENOENT) {
      const std::string dir = directory_of(path);
      if (!is_directory(dir))
        return {Level::kError, head + path + " : le répertoire " + dir + " n'existe pas ; mkdir -p " + dir +
                                    " && chown qiv1: " + dir};
      const int rc = sources.access(dir, W_OK);
      if (rc != 0)
        return {Level::kError, head + path + " absent et " + dir + " refuse l'écriture : " + errno_text(-rc) +
                                    " ; chown qiv1: " + dir};
      if (const std::string no = sandbox_refusal(service, dir); !no.empty())
        return {Level::kError, head + path + " absent, à créer dans " + dir + " : " + no};
      return {Level::kOk, head + path + " absent ; le contrôleur le créera dans " + dir};
    }
    // A FIFO without a reader arrives here as ENXIO and is an error without advice; only
    // permission failures get a chown.
    std::string fix;
    if (fd == -EACCES || fd == -EPERM) fix = " ; chown qiv1: " + path;
    return {Level::kError, head + path + " ne s'ouvre pas en écriture : " + errno_text(-fd) + fix};
  }
  if (v.starts_with(kGpio)) {
    // "/dev/gpiochipN:OFFSET", read as the controller reads it.
    const std::string_view chip_and_line = v.substr(kGpio.size());
    std::string chip;
    unsigned offset = 0;
    if (!parse_gpio_setting(chip_and_line, &chip, &offset))
      return {Level::kError, head + "attendu gpio:/dev/gpiochipN:NUMERO_DE_LIGNE"};
    const std::string line = "ligne " + std::to_string(offset) + " de " + chip;
    // Filled by a query about the line, not a request for it, so a line held by another process
    // can still be described.
    gpio_v2_line_info info{};
    const int rc = sources.gpio_line_info(chip, offset, &info);
    const std::string listing = " ; gpioinfo (paquet gpiod) liste les puces et leurs lignes";
    if (rc == -ENOENT) return {Level::kError, head + "la puce " + chip + " n'existe pas" + listing};
    if (rc == -EINVAL)
      return {Level::kError, head + "la puce " + chip + " n'a pas de ligne " + std::to_string(offset) + listing};
    if (rc == -ENOTTY) return {Level::kError, head + chip + " n'est pas une puce GPIO" + listing};
    if (rc == -EACCES || rc == -EPERM)
      return {Level::kError, head + "la puce " + chip + " : " + errno_text(-rc) +
                                  " ; les puces vont au groupe gpio (règle udev 60-qiv1-gpio.rules) : "
                                  "usermod -a -G gpio qiv1, puis udevadm trigger --subsystem-match=gpio"};
    if (rc != 0) return {Level::kError, head + line + " : " + errno_text(-rc)};
    // The length is bounded by the array, so a name that fills it without a terminating zero is
    // not read past its end.
    const std::string consumer(info.consumer, strnlen(info.consumer, sizeof info.consumer));
    // The flag decides whether the line is taken, not the name: a holder may have left the
    // consumer empty, and the message then omits it. The exact name "qiv1" is taken for the
    // running controller and is no error.
    if (info.flags & GPIO_V2_LINE_FLAG_USED) {
      if (consumer == "qiv1")
        return {Level::kOk, head + line + " tenue par qiv1 (le contrôleur tourne)"};
      return {Level::kError, head + line + " déjà prise" +
                                  (consumer.empty() ? std::string() : " par « " + consumer + " »") +
                                  " : le contrôleur ne pourra pas l'avoir ; libérez-la ou choisissez une "
                                  "autre ligne" + listing};
    }
    return {Level::kOk, head + line + " libre ; elle n'est pas demandée (la demander la mettrait "
                                      "en sortie à 0)"};
  }
  // Matching is exact and case-sensitive, so "IO" or "io:" also ends here.
  return {Level::kError, head + "valeur inconnue (io, ppdev:/dev/parportN, file:CHEMIN ou gpio:/dev/gpiochipN:LIGNE)"};
}

}  // namespace qiv::station_tool
