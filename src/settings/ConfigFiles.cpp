#include "settings/ConfigFiles.h"

#include <cstdlib>
#include <fstream>
#include <random>
#include <system_error>

#include "InstallLayout.h"
#include "ports/PathText.h"
#include "settings/ProfileFile.h"

namespace halvix {

namespace fs = std::filesystem;

namespace settings {
namespace {

constexpr const char* kFileName = "config.ini";

std::optional<std::string> Variable(const ConfigEnvironment& environment, const char* name) {
  if (!environment.variable) return std::nullopt;
  std::optional<std::string> value = environment.variable(name);
  if (value && value->empty()) return std::nullopt;
  return value;
}

// Tries what a settings write needs: an existing file that opens for writing,
// and a new file in the folder (the write renames one over the old file).
bool CanWriteBeside(const fs::path& folder) {
  std::error_code ec;
  const fs::path file = folder / kFileName;
  if (fs::exists(file, ec) && !std::ofstream(file, std::ios::binary | std::ios::app)) return false;
  std::random_device random;
  const fs::path probe = folder / (".halvix-write-check-" + std::to_string(random()));
  const bool created = static_cast<bool>(std::ofstream(probe, std::ios::binary));
  fs::remove(probe, ec);
  return created;
}

// Folder names as given, with or without a trailing separator; a link to the
// program has been followed by then.
bool SameFolder(const fs::path& a, const fs::path& b) {
  return !b.empty() && (a / "").lexically_normal() == (b / "").lexically_normal();
}

}  // namespace

ConfigEnvironment ProcessConfigEnvironment() {
  ConfigEnvironment environment;
  environment.variable = [](const char* name) -> std::optional<std::string> {
  // Nothing in the program changes its environment, so reading it is safe.
#ifdef _WIN32
    // As Windows keeps it, in UTF-16: getenv would give a user folder with
    // letters outside the code page as question marks.
    const wchar_t* value = _wgetenv(fs::path(name).c_str());  // NOLINT(concurrency-mt-unsafe)
    if (!value) return std::nullopt;
    return Utf8FromPath(fs::path(value));
#else
    const char* value = std::getenv(name);  // NOLINT(concurrency-mt-unsafe)
    if (!value) return std::nullopt;
    return std::string(value);
#endif
  };
  environment.canWrite = CanWriteBeside;
  environment.packageProgramFolder = kPackageProgramFolder;
  environment.packageTable = kPackageConfigFile;
  return environment;
}

fs::path UserConfigFile(const ConfigEnvironment& environment) {
  // Windows keeps a user's program settings under %APPDATA%.
  if constexpr (fs::path::preferred_separator == '\\') {
    const auto appData = Variable(environment, "APPDATA");
    if (appData && PathFromUtf8(*appData).is_absolute())
      return PathFromUtf8(*appData) / "halvix" / kFileName;
    return {};
  }
  // A relative XDG_CONFIG_HOME is to be ignored: it would depend on the
  // folder the program was started in.
  if (const auto xdg = Variable(environment, "XDG_CONFIG_HOME");
      xdg && PathFromUtf8(*xdg).is_absolute())
    return PathFromUtf8(*xdg) / "halvix" / kFileName;
  if (const auto home = Variable(environment, "HOME"))
    return PathFromUtf8(*home) / ".config" / "halvix" / kFileName;
  return {};
}

ConfigFiles LocateConfigFiles(const fs::path& programFolder, const ConfigEnvironment& environment) {
  if (!environment.packageTable.empty() &&
      SameFolder(programFolder, environment.packageProgramFolder)) {
    const fs::path user = UserConfigFile(environment);
    if (user.empty()) return OneConfigFile(environment.packageTable);
    ConfigFiles files;
    files.settings = user;
    files.shared = environment.packageTable;
    files.createFolder = true;
    return files;
  }
  const fs::path beside = programFolder / kFileName;
  if (environment.canWrite && environment.canWrite(programFolder)) return OneConfigFile(beside);
  const fs::path user = UserConfigFile(environment);
  // Nowhere better to go: the writes fail there and the operator is told.
  if (user.empty()) return OneConfigFile(beside);
  ConfigFiles files;
  files.settings = user;
  files.shared = beside;
  files.createFolder = true;
  return files;
}

ConfigFiles OneConfigFile(const fs::path& file) {
  ConfigFiles files;
  files.settings = file;
  return files;
}

fs::path FileWithKey(const ConfigFiles& files, const std::string& section, const std::string& key) {
  for (const fs::path& file : {files.settings, files.shared})
    if (!file.empty() && !profile::GetString(file, section, key).empty()) return file;
  return {};
}

fs::path DeviceTableFile(const ConfigFiles& files, const std::string& section,
                         const std::string& key) {
  for (const fs::path& file : {files.shared, files.settings})
    if (!file.empty() && !profile::GetString(file, section, key).empty()) return file;
  return {};
}

std::string ReadConfig(const ConfigFiles& files, const std::string& section,
                       const std::string& key) {
  const fs::path file = FileWithKey(files, section, key);
  return file.empty() ? std::string() : profile::GetString(file, section, key);
}

bool WriteConfig(const ConfigFiles& files, const std::string& section, const std::string& key,
                 const std::string& value, std::string& reason) {
  if (files.createFolder && files.settings.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(files.settings.parent_path(), ec);
    if (ec) {
      reason = "its folder cannot be made (" + ec.message() + ")";
      return false;
    }
  }
  return profile::WriteString(files.settings, section, key, value, reason);
}

}  // namespace settings

}  // namespace halvix
