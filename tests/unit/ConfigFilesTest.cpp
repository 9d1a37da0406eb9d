// Where config.ini lives, and reading and writing across the user's file and
// the shared one beside the program.
#include <gtest/gtest.h>

#include <map>
#include <optional>

#include "TempDir.h"
#include "settings/ConfigFiles.h"
#include "settings/DeviceTable.h"
#include "settings/ProfileFile.h"

using namespace halvix;

namespace fs = std::filesystem;

namespace {

// Stands in for the process environment, so that the cases depend neither on the real variables
// nor on real folder permissions. The lambdas capture their values by copy because they are called
// after this function has returned and its parameters are gone.
settings::ConfigEnvironment Environment(std::map<std::string, std::string> variables,
                                        bool programFolderWritable,
                                        std::string packageFolder = "") {
  settings::ConfigEnvironment environment;
  // A variable missing from the map gives nullopt, while one set to "" gives an empty string. The
  // two must stay distinct here, as EmptyXdgConfigHomeIgnored passes a variable that is set but
  // empty.
  environment.variable = [variables](const char* name) -> std::optional<std::string> {
    const auto it = variables.find(name);
    if (it == variables.end()) return std::nullopt;
    return it->second;
  };
  // The same answer is given for whatever folder is asked about, so a case cannot make one folder
  // writable and another not.
  environment.canWrite = [programFolderWritable](const fs::path&) { return programFolderWritable; };
  // The package folder and its table are set together or not at all; without them the environment
  // describes a build that belongs to no package.
  if (!packageFolder.empty()) {
    environment.packageProgramFolder = packageFolder;
    environment.packageTable = "/etc/halvix/config.ini";
  }
  return environment;
}

struct LocateCase {
  // Becomes part of the test's name, so it has to be unique within the suite and made of letters
  // and digits.
  const char* name;
  std::map<std::string, std::string> variables;
  bool writable;
  std::string settings;  // expected
  // Empty when a single file is used, which also means that no folder is to be created.
  std::string shared;    // expected
  // The program folder of a package build; empty: not one.
  std::string packageFolder = "";
};

class Locate : public testing::TestWithParam<LocateCase> {};

TEST_P(Locate, ChoosesTheFiles) {
  const LocateCase& c = GetParam();
  // The program folder is passed with a trailing separator. The package cases spell the same
  // folder "/opt/halvix/bin" and "/opt/halvix/./bin/", and both must match it, so a plain
  // comparison of the strings would not do.
  const settings::ConfigFiles files = settings::LocateConfigFiles(
      "/opt/halvix/bin/", Environment(c.variables, c.writable, c.packageFolder));
  // Compared as paths: Windows joins with its own separator.
  EXPECT_EQ(files.settings, fs::path(c.settings));
  EXPECT_EQ(files.shared, fs::path(c.shared));
  // A folder may be created just when settings go to the user's own file, and that is when there
  // is a shared file as well. Beside the program the folder already exists.
  EXPECT_EQ(files.createFolder, !c.shared.empty());
}

#ifdef _WIN32
// The user's folder for program settings there is %APPDATA%.
INSTANTIATE_TEST_SUITE_P(
    Cases, Locate,
    testing::Values(
        LocateCase{"BesideAWritableProgram",
                   {{"APPDATA", "C:/Users/ann/AppData/Roaming"}},
                   true,
                   "/opt/halvix/bin/config.ini",
                   ""},
        LocateCase{"AppDataWhenTheProgramsCannotBeWritten",
                   {{"APPDATA", "C:/Users/ann/AppData/Roaming"}, {"HOME", "C:/Users/ann"}},
                   false,
                   "C:/Users/ann/AppData/Roaming/halvix/config.ini",
                   "/opt/halvix/bin/config.ini"},
        LocateCase{"RelativeAppDataIgnored",
                   {{"APPDATA", "Roaming"}},
                   false,
                   "/opt/halvix/bin/config.ini",
                   ""},
        LocateCase{"NoAppDataStaysBesideTheProgram", {}, false, "/opt/halvix/bin/config.ini", ""}),
    [](const testing::TestParamInfo<LocateCase>& p) { return std::string(p.param.name); });
#else
// The order these cases fix: a program folder that matches the package folder sends settings to
// the user's folder, writable or not. Otherwise a writable program folder keeps a single file
// there. Failing that, an absolute XDG_CONFIG_HOME is used, then .config under HOME, and with
// neither the file stays beside the program. With "/cfg" and HOME both set, the result is
// /cfg/halvix/config.ini; with the relative "cfg" it falls back to
// /home/ann/.config/halvix/config.ini.
INSTANTIATE_TEST_SUITE_P(
    Cases, Locate,
    testing::Values(
        LocateCase{"BesideAWritableProgram",
                   {{"HOME", "/home/ann"}},
                   true,
                   "/opt/halvix/bin/config.ini",
                   ""},
        LocateCase{"UserFolderWhenTheProgramsCannotBeWritten",
                   {{"HOME", "/home/ann"}},
                   false,
                   "/home/ann/.config/halvix/config.ini",
                   "/opt/halvix/bin/config.ini"},
        LocateCase{"XdgConfigHomeFirst",
                   {{"HOME", "/home/ann"}, {"XDG_CONFIG_HOME", "/cfg"}},
                   false,
                   "/cfg/halvix/config.ini",
                   "/opt/halvix/bin/config.ini"},
        LocateCase{"RelativeXdgConfigHomeIgnored",
                   {{"HOME", "/home/ann"}, {"XDG_CONFIG_HOME", "cfg"}},
                   false,
                   "/home/ann/.config/halvix/config.ini",
                   "/opt/halvix/bin/config.ini"},
        LocateCase{"EmptyXdgConfigHomeIgnored",
                   {{"HOME", "/home/ann"}, {"XDG_CONFIG_HOME", ""}},
                   false,
                   "/home/ann/.config/halvix/config.ini",
                   "/opt/halvix/bin/config.ini"},
        LocateCase{"NoHomeAtAllStaysBesideTheProgram", {}, false, "/opt/halvix/bin/config.ini", ""},
        // A package's table is under /etc, where the package manager keeps
        // the administrator's changes; even root's settings go to root's
        // own folder rather than beside the programs it could write.
        LocateCase{"PackageTableAndUserSettings",
                   {{"HOME", "/root"}},
                   true,
                   "/root/.config/halvix/config.ini",
                   "/etc/halvix/config.ini",
                   "/opt/halvix/bin"},
        LocateCase{"PackageFolderNamedWithASeparator",
                   {{"HOME", "/home/ann"}},
                   false,
                   "/home/ann/.config/halvix/config.ini",
                   "/etc/halvix/config.ini",
                   "/opt/halvix/./bin/"},
        // The same build's programs run from the build tree keep theirs.
        LocateCase{"PackageBuildRunElsewhere",
                   {{"HOME", "/home/ann"}},
                   true,
                   "/opt/halvix/bin/config.ini",
                   "",
                   "/usr/bin"}),
    [](const testing::TestParamInfo<LocateCase>& p) { return std::string(p.param.name); });
#endif

// The real check, on folders whose writability this process can change only
// as a plain user: a missing folder cannot take a file.
TEST(ConfigFiles, ProcessCheckTriesTheFolder) {
  TempDir dir;
  const settings::ConfigEnvironment environment = settings::ProcessConfigEnvironment();
  EXPECT_TRUE(environment.canWrite(dir.Path()));
  EXPECT_FALSE(environment.canWrite(dir.Path() / "absent"));
  // The check leaves nothing behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 0);
}

TEST(ConfigFiles, SettingsComeFromTheUsersFileFirst) {
  TempDir dir;
  settings::ConfigFiles files;
  files.settings = dir.Write("user/config.ini", "[PATH]\nAPROM=/mine.bin\n");
  files.shared = dir.Write("shared/config.ini",
                           "[PATH]\nAPROM=/theirs.bin\n[SYS]\nCHECKSUM=1\n"
                           "[0x01812000]\nFLASH_SIZE=128\nRAM_SIZE=16\n");
  EXPECT_EQ(settings::ReadConfig(files, "PATH", "APROM"), "/mine.bin");
  EXPECT_EQ(settings::ReadConfig(files, "SYS", "CHECKSUM"), "1");
  EXPECT_EQ(settings::ReadConfig(files, "SYS", "ABSENT"), "");
}

// The device table the administrator keeps (beside the programs, or the
// package's in /etc) decides every chip it has, whole; a user's own
// config.ini may only add chips it lacks. A stale entry in one user's file
// must not change what is written to a chip.
struct TableCase {
  const char* name;
  std::uint32_t deviceId;
  std::optional<std::uint32_t> flashSize;
};

class DeviceTableFiles : public testing::TestWithParam<TableCase> {};

TEST_P(DeviceTableFiles, TheSharedTableDecides) {
  TempDir dir;
  settings::ConfigFiles files;
  files.settings = dir.Write("user/config.ini",
                             "[0x01812100]\nFLASH_SIZE=64\nRAM_SIZE=8\n"
                             "[0x01812200]\nFLASH_SIZE=16\nRAM_SIZE=4\n"
                             "[0x01812300]\nFLASH_SIZE=128\nRAM_SIZE=16\n");
  files.shared = dir.Write("shared/config.ini",
                           "[0x01812000]\nFLASH_SIZE=128\nRAM_SIZE=16\n"
                           "[0x01812100]\nFLASH_SIZE=32\nRAM_SIZE=4\n"
                           "[0x01812300]\nFLASH_SIZE=64\n");
  EXPECT_EQ(ReadDeviceFlashSize(files, GetParam().deviceId), GetParam().flashSize);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DeviceTableFiles,
    testing::Values(TableCase{"OnlyInTheTable", 0x01812000, 128u * 1024},
                    TableCase{"TheUsersEntryDoesNotOverride", 0x01812100, 32u * 1024},
                    TableCase{"TheUserAddsAChip", 0x01812200, 16u * 1024},
                    // The table's entry lacks RAM_SIZE: no user entry completes it.
                    TableCase{"TheUsersEntryDoesNotMendTheTables", 0x01812300, std::nullopt},
                    TableCase{"InNeitherFile", 0x01812400, std::nullopt}),
    [](const testing::TestParamInfo<TableCase>& p) { return std::string(p.param.name); });

TEST(ConfigFiles, WritesGoToTheUsersFileMakingItsFolder) {
  TempDir dir;
  settings::ConfigFiles files;
  // None of the three folders below the temporary one exists yet, so the write succeeds only if it
  // makes the whole chain.
  files.settings = dir.Path() / "home" / ".config" / "halvix" / "config.ini";
  files.shared = dir.Write("shared/config.ini", "[SYS]\nCHECKSUM=0\n");
  files.createFolder = true;
  std::string reason;
  ASSERT_TRUE(settings::WriteConfig(files, "SYS", "CHECKSUM", "1", reason)) << reason;
  EXPECT_EQ(TempDir::Read(files.settings), "[SYS]\nCHECKSUM=1\n");
  // The shared file must keep its 0. The read that follows returns 1 because the user's new entry
  // now hides it.
  EXPECT_EQ(TempDir::Read(files.shared), "[SYS]\nCHECKSUM=0\n");
  EXPECT_EQ(settings::ReadConfig(files, "SYS", "CHECKSUM"), "1");

  // A file named by hand is never given a folder.
  const settings::ConfigFiles one = settings::OneConfigFile(dir.Path() / "absent" / "config.ini");
  // The write has to fail because the folder is missing, and the next check makes sure that the
  // failed attempt did not create it on the way.
  EXPECT_FALSE(settings::WriteConfig(one, "SYS", "CHECKSUM", "1", reason));
  EXPECT_FALSE(fs::exists(dir.Path() / "absent"));
}

}  // namespace
