/*
 * Judges a port setting and answers with one CheckLine: a level and a French text that states what
 * was tried. check_port parses the setting, bundles it with the unit and the probes in a
 * PortCheck, and picks the backend's function from kBackendChecks. Those functions return at the
 * first conclusive finding, so the order of their tests decides which message the operator sees.
 * Probes go through CheckSources or the file-system seam and report failure as a negative errno,
 * negated again for errno_text.
 */
#include "qivstation/port_check.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/file_system.h"
#include "platform/parallel_ports.h"
#include "platform/port_setting.h"

namespace qiv::station_tool {
namespace {

// What a backend's check is given.
struct PortCheck {
  // The setting and the head are references to locals of check_port, so a PortCheck must not be
  // kept beyond that call.
  const PortSetting& setting;
  const std::string& head;  // "ligne du port (QIV1_PORT=...) : "
  const std::string& pgm;
  // Null when no unit runs the station; io_rights then falls back on this process's own
  // permission.
  const ServiceUnit* service;
  const CheckSources& sources;
};

// The result is never empty, so it can be tested as a directory: "out/port" gives "out", "/port"
// gives "/", and a bare "port" gives ".".
std::string directory_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string listed(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

// "le port de cette machine est à 0x378 : QIV1_PORT=ppdev:/dev/parport0"
std::string machine_ports_text(const std::vector<ParallelPort>& ports) {
  // Expects at least one port, which both callers test beforehand; an empty list would take the
  // plural wording with no address in it.
  return std::string(ports.size() == 1 ? "le port de cette machine est à "
                                       : "les ports de cette machine sont à ") +
         addresses_text(ports) + " : " + ppdev_fix(ports);
}

constexpr char kConfirmFix[] =
    " ; un port à 0x3BC que le noyau ne voit pas : QIV1_IO_CONFIRMED=0x3BC";

// A value of QIV1_IO_CONFIRMED that confirms nothing, said where the
// address is in doubt.
std::string confirmation_remark() {
  // io_check has already returned when the address is confirmed, so from there a non-empty value
  // is one that had no effect, and the operator sees it quoted back.
  const std::string value = io_confirmation_setting();
  if (value.empty() || io_address_confirmed()) return "";
  return " (QIV1_IO_CONFIRMED=" + value + " n'est pas 0x3BC : sans effet)";
}

// The capability to drive the port: the service's when a unit runs this
// station (the unit and its drop-ins decide, not who runs check), else
// this process's own. Empty and `*refused` set when it is missing.
std::string io_rights(const PortCheck& c, int own, const std::vector<ParallelPort>& ports,
                      CheckLine* refused) {
  // ppdev_fix is given a non-empty list only; with no known port the advice names the first
  // parport device instead.
  const std::string driver = ports.empty() ? "QIV1_PORT=ppdev:/dev/parport0" : ppdev_fix(ports);
  const std::string grant =
      "AmbientCapabilities=CAP_SYS_RAWIO et CapabilityBoundingSet=CAP_SYS_RAWIO";
  // With a unit, `own` is not consulted at all. Root running check has own == 0, yet a unit
  // without the capability is still refused; conversely an ordinary user with own == -EPERM gets a
  // good answer for a unit that has it.
  if (c.service) {
    if (c.service->has_capability("CAP_SYS_RAWIO")) return "le service a la capacité CAP_SYS_RAWIO";
    std::string unit =
        c.service->file.empty() ? "qiv1.service tel que le paquet le livre" : c.service->file;
    if (!c.service->drop_ins.empty())
      unit += " et ses " + std::to_string(c.service->drop_ins.size()) + " complément(s)";
    *refused = {Level::kError,
                c.head + "accès direct au port 0x3BC refusé au service : " + unit +
                    " ne lui donne pas la capacité CAP_SYS_RAWIO ; il y faut un complément du "
                    "service (systemctl edit qiv1) : " +
                    grant + ", ou le pilote du noyau : " + driver};
    return "";
  }
  if (own == 0) return "accès direct au port 0x3BC accordé";
  *refused = {Level::kError,
              c.head + "accès direct au port 0x3BC refusé : " + errno_text(-own) +
                  " ; il y faut la capacité CAP_SYS_RAWIO (complément du service : " + grant +
                  "), ou le pilote du noyau : " + driver};
  return "";
}

// Where no port of the kernel's is at 0x3BC and none is confirmed: the
// register tried when this process may and no controller drives it.
CheckLine io_unseen_port(const PortCheck& c, const std::string& rights, int own,
                         const std::vector<ParallelPort>& ports) {
  const std::string elsewhere = ports.empty() ? "" : " ; " + machine_ports_text(ports);
  // Tests `own` and not `rights`: the rights may be the service's while this process cannot touch
  // the register. A positive probe means the port answered and 0 that it did not; a negative one
  // falls through to the messages for an untried register.
  if (own == 0) {
    const int answers = c.sources.probe_io();
    if (answers > 0)
      return {Level::kOk, c.head + rights +
                              " ; le registre de données répond à 0x3BC (deux octets écrits "
                              "et relus, D0 à 0 le temps de l'essai, puis remis)"};
    if (answers == 0)
      return {Level::kError, c.head + "aucun port parallèle ne répond à 0x3BC" +
                                 (ports.empty() ? " et le noyau n'en voit aucun" : elsewhere) +
                                 confirmation_remark() + " ; le contrôleur refuse de démarrer" +
                                 kConfirmFix};
  }
  const std::string tried =
      " ; le contrôleur essaie le registre à 0x3BC à son démarrage et refuse de démarrer "
      "s'il ne répond pas (lancé en root, check l'essaie lui-même)";
  // Ports known at other addresses point to a wrong choice of backend, hence an error that names
  // them. With none known at all, the kernel may simply not see the port, so the result below is
  // only a warning.
  if (!ports.empty())
    return {Level::kError, c.head + "le noyau ne voit aucun port parallèle à 0x3BC" + elsewhere +
                               confirmation_remark() + tried + kConfirmFix};
  return {Level::kWarning, c.head + rights + " ; le noyau ne voit aucun port parallèle" +
                               confirmation_remark() + tried + kConfirmFix};
}

// Runs from what needs no hardware access to what does: platform, rights, the kernel's list, the
// operator's confirmation, a running controller, and last the register probe in io_unseen_port.
// Moving the probe earlier would write to a port that another test could have settled.
CheckLine io_check(const PortCheck& c) {
  const int own = c.sources.io_permission();
  // Has to come before io_rights, which ignores `own` when a unit has the capability and would
  // report rights on a machine without direct port access.
  if (own == -ENOSYS)
    return {Level::kError, c.head +
                               "pas d'accès direct aux ports sur cette machine (x86 seulement) ; "
                               "choisissez ppdev:, gpio: ou file:"};
  const std::vector<ParallelPort> ports = c.sources.parallel_ports();
  CheckLine refused;
  const std::string rights = io_rights(c, own, ports, &refused);
  if (rights.empty()) return refused;
  const std::string untouched = " ; la ligne n'est ni lue ni écrite";
  // Matches on the address alone, wherever the port stands in the list: with ports at 0x378 and
  // 0x3BC, the second one is found.
  const auto there = std::find_if(ports.begin(), ports.end(), [](const ParallelPort& p) {
    return p.address == kIoPortAddress;
  });
  if (there != ports.end())
    return {Level::kOk, c.head + rights + " ; le noyau voit un port parallèle à 0x3BC" +
                            (there->name.empty() ? "" : " (" + there->name + ")") + untouched};
  if (io_address_confirmed())
    return {Level::kOk, c.head + rights +
                            " ; port à 0x3BC confirmé par QIV1_IO_CONFIRMED=0x3BC (le noyau ne "
                            "le voit pas)" +
                            untouched};
  // A controller of this station drives the line now: it found the port at
  // its start, and the register is not to be tried under it.
  if (const int pid = c.sources.controller_pid(c.pgm); pid != 0)
    return {Level::kOk, c.head + rights + " ; le contrôleur de cette station tourne" +
                            (pid > 0 ? " (pid " + std::to_string(pid) + ")" : "") +
                            " : il a trouvé le port à 0x3BC à son démarrage" + untouched};
  return io_unseen_port(c, rights, own, ports);
}

// What follows "n'existe pas" for a ppdev device: the ports there are.
std::string missing_parport_fix(const CheckSources& sources) {
  // Goes from the nearest remedy to the furthest: a parport device that exists can be set at once,
  // a port without a device needs ppdev loaded, and with neither the operator must load the driver
  // or choose another backend. All devices are listed, but the first is the one proposed as the
  // setting.
  if (const std::vector<std::string> devices = sources.device_files("parport"); !devices.empty())
    return " ; ports parallèles de cette machine : " + listed(devices) +
           " (QIV1_PORT=ppdev:" + devices[0] + ")";
  if (const std::vector<ParallelPort> ports = sources.parallel_ports(); !ports.empty())
    return " ; " + machine_ports_text(ports) +
           " (à chaque démarrage : echo ppdev > /etc/modules-load.d/qiv1.conf)";
  const std::vector<std::string> chips = sources.device_files("gpiochip");
  return " ; chargez le pilote du port parallèle : modprobe ppdev (à chaque démarrage : "
         "echo ppdev > /etc/modules-load.d/qiv1.conf) ; sans port parallèle, choisissez gpio:" +
         (chips.empty() ? std::string()
                        : " (puces GPIO de cette machine : " + listed(chips) + ")") +
         " ou file:";
}

// Three stages: the device opens, this station's controller is looked for, then the port is
// claimed. A failure in the open ends the check, as a claim could tell nothing more.
CheckLine ppdev_check(const PortCheck& c) {
  const std::string& path = c.setting.path;
  const int fd = fs().open(path, O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    std::string fix;
    // Errors without a case here leave `fix` empty, and the message then ends with the errno text.
    if (fd == -ENOENT)
      fix = missing_parport_fix(c.sources);
    else if (fd == -EACCES || fd == -EPERM)
      fix = " ; " + path +
            " appartient au groupe lp : usermod -a -G lp qiv1, puis systemctl restart qiv1";
    else if (fd == -ENXIO || fd == -ENODEV)
      fix =
          " ; aucun port parallèle derrière ce périphérique : modprobe parport_pc, et le port "
          "activé dans le BIOS";
    return {Level::kError, c.head + path + " ne s'ouvre pas : " + errno_text(-fd) + fix};
  }
  // This descriptor served to show that the device opens; claim_port is given the path, not the
  // descriptor.
  fs().close(fd);
  // Must precede the claim: the station's own controller holds the port while it runs, and a claim
  // timing out against it would be blamed on another program. Any non-zero value counts as
  // running, but a negative one is not printed as a pid.
  if (const int pid = c.sources.controller_pid(c.pgm); pid != 0)
    return {Level::kOk,
            c.head + path + " s'ouvre ; le contrôleur de cette station" +
                (pid > 0 ? " (pid " + std::to_string(pid) + ")" : "") +
                " tient le port : sa réservation n'est pas essayée et la ligne n'est pas écrite"};
  std::string holder;
  const int rc = c.sources.claim_port(path, &holder);
  if (rc == 0)
    return {Level::kOk, c.head + path +
                            " s'ouvre et se réserve (PPCLAIM, rendu aussitôt) ; la ligne n'est "
                            "pas écrite"};
  // A timeout is read as another holder, named when claim_port could tell. The division is in
  // whole seconds, so a kClaimMilliseconds of 1500 would be shown as 1 s.
  if (rc == -ETIMEDOUT)
    return {Level::kError, c.head + path + " : port tenu par un autre programme" +
                               (holder.empty() ? "" : " (" + holder + ")") +
                               " : réservé en vain pendant " +
                               std::to_string(kClaimMilliseconds / 1000) +
                               " s, le contrôleur refuserait de démarrer ; arrêtez ce programme"};
  return {Level::kError,
          c.head + path + " s'ouvre mais ne se réserve pas (PPCLAIM) : " + errno_text(-rc)};
}

// A relative path is joined to the start directory: "port.out" with pgm "/srv/q" is tested as
// "/srv/q/port.out", while a pgm of "." leaves it as written.
CheckLine file_check(const PortCheck& c) {
  const std::string& written = c.setting.path;
  // Without this test an empty name would be joined to pgm, and the start directory itself would
  // be tried as the file.
  if (written.empty()) return {Level::kError, c.head + "aucun fichier après « file: »"};
  // The controller opens it from its start directory.
  const std::string path =
      written[0] == '/' ? written : (c.pgm == "." ? written : c.pgm + "/" + written);
  // Opened for writing without creating, emptying or writing it; a FIFO
  // without a reader answers at once instead of holding the open.
  const int fd = fs().open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) {
    fs().close(fd);
    // A successful open speaks for this process only; the unit's sandbox may still forbid the path
    // to the service, so it is asked as well.
    if (const std::string no = sandbox_refusal(c.service, path); !no.empty())
      return {Level::kError, c.head + path + " : " + no};
    return {Level::kOk, c.head + path + " s'ouvre en écriture (rien n'y est écrit)"};
  }
  // A missing file is acceptable if it can be created. The same errno also comes back when a
  // parent directory is missing, so the directory is tested before its write permission.
  if (fd == -ENOENT) {
    const std::string dir = directory_of(path);
    if (!is_directory(dir))
      return {Level::kError, c.head + path + " : le répertoire " + dir +
                                 " n'existe pas ; mkdir -p " + dir + " && chown qiv1: " + dir};
    const int rc = c.sources.access(dir, W_OK);
    if (rc != 0)
      return {Level::kError, c.head + path + " absent et " + dir + " refuse l'écriture : " +
                                 errno_text(-rc) + " ; chown qiv1: " + dir};
    // Asked about the directory and not the file, because creating the file is a write to the
    // directory.
    if (const std::string no = sandbox_refusal(c.service, dir); !no.empty())
      return {Level::kError, c.head + path + " absent, à créer dans " + dir + " : " + no};
    return {Level::kOk, c.head + path + " absent ; le contrôleur le créera dans " + dir};
  }
  // The remaining open errors end here, including ENXIO from a FIFO without a reader; just the
  // permission errors have a fix to offer.
  std::string fix;
  if (fd == -EACCES || fd == -EPERM) fix = " ; chown qiv1: " + path;
  return {Level::kError, c.head + path + " ne s'ouvre pas en écriture : " + errno_text(-fd) + fix};
}

// Reads the line's description without requesting the line, so a line in use is recognised by its
// flag and not by a failed request.
CheckLine gpio_check(const PortCheck& c) {
  // Comes first so that the chip and line number of a malformed setting are not used.
  if (c.setting.malformed) return {Level::kError, c.head + kMalformedGpioSetting};
  const std::string& chip = c.setting.path;
  const unsigned offset = c.setting.line;
  const std::string line = "ligne " + std::to_string(offset) + " de " + chip;
  // Zeroed here and read only once rc is known to be 0.
  gpio_v2_line_info info{};
  const int rc = c.sources.gpio_line_info(chip, offset, &info);
  const std::string listing = " ; gpioinfo (paquet gpiod) liste les puces et leurs lignes";
  if (rc == -ENOENT) {
    const std::vector<std::string> chips = c.sources.device_files("gpiochip");
    return {Level::kError, c.head + "la puce " + chip + " n'existe pas ; " +
                               (chips.empty() ? "aucune puce GPIO sur cette machine"
                                              : "puces GPIO de cette machine : " + listed(chips)) +
                               listing};
  }
  // Each errno is given the meaning it has for this query: ENOENT for the chip's path, EINVAL for
  // a line number the chip does not have, ENOTTY for a file that is not a GPIO chip.
  if (rc == -EINVAL)
    return {Level::kError,
            c.head + "la puce " + chip + " n'a pas de ligne " + std::to_string(offset) + listing};
  if (rc == -ENOTTY) return {Level::kError, c.head + chip + " n'est pas une puce GPIO" + listing};
  if (rc == -EACCES || rc == -EPERM)
    return {Level::kError,
            c.head + "la puce " + chip + " : " + errno_text(-rc) +
                " ; les puces vont au groupe gpio (règle udev 60-qiv1-gpio.rules) : "
                "usermod -a -G gpio qiv1, puis udevadm trigger --subsystem-match=gpio"};
  if (rc != 0) return {Level::kError, c.head + line + " : " + errno_text(-rc)};
  // The consumer name is a fixed-size array, so strnlen keeps the copy within it even if no
  // terminating zero is present.
  const std::string consumer(info.consumer, strnlen(info.consumer, sizeof info.consumer));
  // The flag decides, not the name: a used line with an empty consumer is still an error, reported
  // without a name. The comparison with "qiv1" is exact, so a name such as "qiv1-test" counts as
  // another holder.
  if (info.flags & GPIO_V2_LINE_FLAG_USED) {
    if (consumer == "qiv1")
      return {Level::kOk, c.head + line + " tenue par qiv1 (le contrôleur tourne)"};
    return {Level::kError,
            c.head + line + " déjà prise" +
                (consumer.empty() ? std::string() : " par « " + consumer + " »") +
                " : le contrôleur ne pourra pas l'avoir ; libérez-la ou choisissez une "
                "autre ligne" +
                listing};
  }
  return {
      Level::kOk,
      c.head + line + " libre ; elle n'est pas demandée (la demander la mettrait en sortie à 0)"};
}

// Serves both as the table's entry for kUnknown and as the fallback of check_port.
CheckLine unknown_check(const PortCheck& c) {
  return {Level::kError, c.head + kUnknownPortSetting};
}

// One check per backend.
constexpr struct {
  // Looked up by equality, so the order of the entries does not matter as long as each backend
  // appears once.
  PortBackend backend;
  CheckLine (*check)(const PortCheck&);
} kBackendChecks[] = {
    {PortBackend::kIo, io_check},           {PortBackend::kPpdev, ppdev_check},
    {PortBackend::kFile, file_check},       {PortBackend::kGpio, gpio_check},
    {PortBackend::kUnknown, unknown_check},
};

}  // namespace

CheckLine check_port(const char* value, const std::string& pgm, const ServiceUnit* service,
                     const CheckSources& sources) {
  // A null value and an empty one are shown differently: null reads as not set, with io as the
  // default, while an empty string prints as "QIV1_PORT=" with nothing after it.
  const std::string setting =
      value ? std::string("QIV1_PORT=") + value : "QIV1_PORT non défini (io)";
  const std::string head = "ligne du port (" + setting + ") : ";
  const PortSetting parsed = parse_port_setting(value);
  // Refers to `parsed` and `head` above, which live until the chosen check has returned its
  // CheckLine by value.
  const PortCheck c{parsed, head, pgm, service, sources};
  for (const auto& b : kBackendChecks)
    if (b.backend == parsed.backend) return b.check(c);
  // Reached only by a backend that has no entry in kBackendChecks: a new PortBackend value needs
  // its own entry, or its settings are reported as unknown.
  return unknown_check(c);
}

}  // namespace qiv::station_tool
