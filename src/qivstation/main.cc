// qivstation: the station operator's tool. See tool.h for the subcommands.
#include <cstdio>
#include <cstring>
#include <string>

#include "qivstation/tool.h"
#include "version.h"

namespace {

// One row of the command table. `name` is compared whole with argv[1], and what `run` returns
// becomes the exit status. `usage` must begin with the name itself, since usage() puts only
// "qivstation " before it.
struct Subcommand {
  const char* name;
  int (*run)(const qiv::station_tool::Args&);
  const char* usage;
};

// A row here is enough for both dispatch and help. The manual pages test parses the printed help
// line by line, so a usage text must stay on one line, and its name and --options must match the
// manual.
constexpr Subcommand kSubcommands[] = {
    {"init", qiv::station_tool::init,
     "init REP [--samples REP_EXEMPLES]  prepare une station dans REP"},
    {"keep-log", qiv::station_tool::keep_log,
     "keep-log [REP] [--count N] [--days J]  garde le journal precedent (qiv1.out) dans "
     "l'historique"},
    {"status", qiv::station_tool::status,
     "status [REP]      etat du controleur (code de supervision)"},
    {"plan", qiv::station_tool::plan,
     "plan [FICHIER] [--from \"AAAA-MM-JJ HH:MM:SS\"] [--count N] [--vidage MIN]  lecture du "
     "programme"},
    {"check", qiv::station_tool::check, "check [REP]       verifie une station"},
    {"apply", qiv::station_tool::apply,
     "apply FICHIER [REP] [--dry-run]  fait prendre un nouveau programme au controleur, a son "
     "prochain "
     "moment libre"},
    {"history", qiv::station_tool::history,
     "history [REP] [--days N] [--from AAAA-MM-JJ] [--html FICHIER] [--json] [--status REP_ETAT]  "
     "sessions "
     "et vidages sur une periode"},
    {"ship", qiv::station_tool::ship,
     "ship [REP] [--dry-run]  envoie l'archive au centre (QIV1_SHIP_TO) et applique la retention"},
};

void usage(FILE* out) {
  std::fputs("usage : qivstation COMMANDE [ARGUMENTS]\n", out);
  for (const Subcommand& c : kSubcommands) std::fprintf(out, "  qivstation %s\n", c.usage);
  std::fputs("  qivstation --version\n", out);
}

}  // namespace

// Returns 2 when the command is missing or unknown, with the usage on stderr; help that was asked
// for goes to stdout with 0.
int main(int argc, char** argv) {
  if (argc < 2) {
    usage(stderr);
    return 2;
  }
  if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
    usage(stdout);
    return 0;
  }
  if (std::strcmp(argv[1], "--version") == 0) {
    std::printf("qivstation %s\n", qiv::kVersion);
    return 0;
  }
  for (const Subcommand& c : kSubcommands) {
    // argc is at least 2 here, so the range is valid and may be empty: "plan x.lst --count 3"
    // passes x.lst, --count and 3.
    if (std::strcmp(argv[1], c.name) == 0)
      return c.run(qiv::station_tool::Args(argv + 2, argv + argc));
  }
  std::fprintf(stderr, "qivstation : commande inconnue : %s\n", argv[1]);
  usage(stderr);
  return 2;
}
