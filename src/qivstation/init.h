// Laying out a station: the four directories and the sample files, never
// replacing anything that is there. All file work goes through fs().
#pragma once

#include <string>
#include <vector>

namespace qiv::station_tool {

// Where the sample files are: the programs (built for this machine) and
// the texts (the same on every machine) live apart, as the installed tree
// keeps them (lib/qiv1 and share/qiv1).
struct SampleDirs {
  std::string programs;
  std::string texts;
};

// A sample file `init` puts into pgm, and whether it is a program.
struct SampleFile {
  std::string name;
  bool program;
};
inline const std::vector<SampleFile> kSampleFiles = {
    {"heure", true}, {"r2rin_iq.bat", false}, {"sessions.lst.example", false}};

struct InitResult {
  bool ok = true;                   // false when something could not be made
  std::vector<std::string> lines;   // one per directory or file: made, or there already
  std::vector<std::string> errors;  // one per failure
};

// Makes `station` and its pgm, local, DATA and sum where they are missing,
// and copies each sample file from `samples` into pgm where no file of
// that name (in any letter case) is there yet; a copy is written under a
// temporary name, flushed and then given its name without replacing, so
// nothing existing is ever overwritten and no half-written file is left.
// It never provides the dump program "remote" nor "sessions.lst".
InitResult init_station(const std::string& station, const SampleDirs& samples);

// Where the sample files are for this program: ../lib/qiv1 and
// ../share/qiv1 beside the directory of the running executable (the
// installed tree, and the build tree, which mirrors it).
SampleDirs default_sample_dirs();

}  // namespace qiv::station_tool
