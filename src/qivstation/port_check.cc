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

std::string directory_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

CheckLine check_port(const char* value, const CheckSources& sources) {
  const std::string setting = value ? std::string("QIV1_PORT=") + value : "QIV1_PORT non défini (io)";
  const std::string_view v = value ? value : "io";
  constexpr std::string_view kPpdev = "ppdev:";
  constexpr std::string_view kFile = "file:";
  constexpr std::string_view kGpio = "gpio:";
  const std::string head = "ligne du port (" + setting + ") : ";

  if (v == "io") {
    const int rc = sources.io_permission();
    if (rc != 0)
      return {Level::kErreur, head + "accès direct au port 0x3BC refusé : " + errno_text(-rc)};
    return {Level::kOk, head + "accès direct au port 0x3BC accordé (la ligne n'est ni lue ni écrite)"};
  }
  if (v.starts_with(kPpdev)) {
    const std::string path(v.substr(kPpdev.size()));
    const int fd = fs().open(path, O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return {Level::kErreur, head + path + " ne s'ouvre pas : " + errno_text(-fd)};
    fs().close(fd);
    return {Level::kOk, head + path + " s'ouvre ; la réservation du port (PPCLAIM) n'est pas "
                               "essayée, elle attendrait un contrôleur qui le tient, et la ligne "
                               "n'est pas écrite"};
  }
  if (v.starts_with(kFile)) {
    const std::string path(v.substr(kFile.size()));
    if (path.empty()) return {Level::kErreur, head + "aucun fichier après « file: »"};
    // Opened for writing without creating, emptying or writing it; a FIFO
    // without a reader answers at once instead of holding the open.
    const int fd = fs().open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      fs().close(fd);
      return {Level::kOk, head + path + " s'ouvre en écriture (rien n'y est écrit)"};
    }
    if (fd == -ENOENT) {
      const std::string dir = directory_of(path);
      if (!is_directory(dir))
        return {Level::kErreur, head + path + " : le répertoire " + dir + " n'existe pas"};
      const int rc = sources.access(dir, W_OK);
      if (rc != 0)
        return {Level::kErreur, head + path + " absent et " + dir + " refuse l'écriture : " + errno_text(-rc)};
      return {Level::kOk, head + path + " absent ; le contrôleur le créera dans " + dir};
    }
    return {Level::kErreur, head + path + " ne s'ouvre pas en écriture : " + errno_text(-fd)};
  }
  if (v.starts_with(kGpio)) {
    // "/dev/gpiochipN:OFFSET", read as the controller reads it.
    const std::string_view chip_and_line = v.substr(kGpio.size());
    std::string chip;
    unsigned offset = 0;
    if (!parse_gpio_setting(chip_and_line, &chip, &offset))
      return {Level::kErreur, head + "attendu gpio:/dev/gpiochipN:NUMERO_DE_LIGNE"};
    const std::string line = "ligne " + std::to_string(offset) + " de " + chip;
    gpio_v2_line_info info{};
    const int rc = sources.gpio_line_info(chip, offset, &info);
    if (rc == -EINVAL) return {Level::kErreur, head + line + " : cette ligne n'existe pas"};
    if (rc != 0) return {Level::kErreur, head + line + " : " + errno_text(-rc)};
    const std::string consumer(info.consumer, strnlen(info.consumer, sizeof info.consumer));
    if (info.flags & GPIO_V2_LINE_FLAG_USED) {
      if (consumer == "qiv1")
        return {Level::kOk, head + line + " tenue par qiv1 (le contrôleur tourne)"};
      return {Level::kErreur, head + line + " déjà prise" +
                                  (consumer.empty() ? std::string() : " par « " + consumer + " »") +
                                  " : le contrôleur ne pourra pas l'avoir"};
    }
    return {Level::kOk, head + line + " libre ; elle n'est pas demandée (la demander la mettrait "
                                      "en sortie à 0)"};
  }
  return {Level::kErreur, head + "valeur inconnue (io, ppdev:/dev/parportN, file:CHEMIN ou gpio:/dev/gpiochipN:LIGNE)"};
}

}  // namespace qiv::station_tool
