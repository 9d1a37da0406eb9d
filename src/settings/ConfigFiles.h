#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace halvix {

// Where the tool's config.ini files are, and reading and writing entries
// across them.
//
// Beside the program when that folder can be written (a build tree, or an
// installation its user owns): one file holds the device table and the
// remembered settings. An installation the user cannot write (under /usr, for
// one) keeps the user's remembered settings in the user's configuration
// folder, $XDG_CONFIG_HOME/halvix/config.ini or ~/.config/halvix/config.ini;
// a setting is then looked up there first and beside the program second,
// where the device table that the machine's administrator keeps lives. A
// chip is looked up the other way round: the administrator's table decides,
// and the user's file may only add chips that table lacks, so that a stale
// entry of one user never changes what is written to a chip.
//
// A system package keeps that table under /etc instead, where the package
// manager keeps an administrator's changes across upgrades: a program run
// from the package's own folder reads it there, and remembers its settings in
// the user's folder, whoever the user is.
//
// On Windows the user's folder is %APPDATA%\halvix.
namespace settings {

struct ConfigFiles {
  // Written with the remembered settings; read first.
  std::filesystem::path settings;
  // Read for what `settings` lacks; empty when there is one file only.
  std::filesystem::path shared;
  // The folder of `settings` is made on the first write when missing.
  bool createFolder = false;
};

// What locating the files asks of the process, so that tests can stand in.
struct ConfigEnvironment {
  // An environment variable's value; nothing when it is not set.
  std::function<std::optional<std::string>(const char* name)> variable;
  // Whether config.ini in `folder` can be written: created, or replaced by
  // renaming a new file over it.
  std::function<bool(const std::filesystem::path& folder)> canWrite;
  // Set by a build for a system package: the folder its programs are
  // installed in, and its shared device table. Empty otherwise.
  std::filesystem::path packageProgramFolder;
  std::filesystem::path packageTable;
};

// The real environment, a real check that tries to create a file, and the
// package's folders when the build made them part of the program.
ConfigEnvironment ProcessConfigEnvironment();

// The user's own config.ini: $XDG_CONFIG_HOME/halvix/config.ini when that
// variable holds an absolute path, else $HOME/.config/halvix/config.ini;
// empty when neither variable gives a folder. On Windows:
// %APPDATA%/halvix/config.ini, when APPDATA holds an absolute path.
std::filesystem::path UserConfigFile(const ConfigEnvironment& environment);

// The files for a program in `programFolder`, as described above.
ConfigFiles LocateConfigFiles(const std::filesystem::path& programFolder,
                              const ConfigEnvironment& environment);

// One file for everything (a file named on the command line, tests).
ConfigFiles OneConfigFile(const std::filesystem::path& file);

// The first file whose `section` holds a non-empty `key`; empty when none
// does.
std::filesystem::path FileWithKey(const ConfigFiles& files, const std::string& section,
                                  const std::string& key);

// The file whose device `section` holds a non-empty `key`: the shared table
// when it does, else the user's file; empty when neither does. A device's
// whole entry is read from that one file.
std::filesystem::path DeviceTableFile(const ConfigFiles& files, const std::string& section,
                                      const std::string& key);

// The key's value from the first file that holds it non-empty; empty when
// none does.
std::string ReadConfig(const ConfigFiles& files, const std::string& section,
                       const std::string& key);

// Writes the key to `files.settings`, making its folder first where that is
// allowed. False with a reason (a sentence part) when it could not be done.
bool WriteConfig(const ConfigFiles& files, const std::string& section, const std::string& key,
                 const std::string& value, std::string& reason);

}  // namespace settings

}  // namespace halvix
