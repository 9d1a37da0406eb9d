#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace halvix {

// Reading and writing an INI file the way the tool's settings have always
// been kept: section and key names match without regard to case, the first
// match wins, a missing file, section or key reads as the default, values are
// cut to 259 characters, blanks around names and values are trimmed and one
// pair of surrounding quotes is removed. A section header is a line that
// starts with '[' and holds a ']': its name runs to the last ']' and the rest
// of the line is ignored; a '[' line without ']' belongs to the section
// above. A line ends at LF, CR LF or a CR alone.
//
// A write touches only the one key's line (adding the section or key when
// absent), keeps the file's line endings and encoding (UTF-8, UTF-16LE or
// UTF-16BE, each with or without BOM; UTF-16 without a BOM is told by the
// ASCII character a settings file starts with), and replaces the file
// atomically so that the old file survives any failure; the new file keeps
// the old one's owner, group and mode. A symbolic link is written through,
// also to a file it names that does not exist yet; a file with several names
// (hard links) is not written, as replacing it would part them.
namespace profile {

inline constexpr std::size_t kMaxValueLength = 259;

std::string GetString(const std::filesystem::path& file, const std::string& section,
                      const std::string& key, const std::string& defaultValue = "");

// False when the file could not be written; the old file is then untouched.
bool WriteString(const std::filesystem::path& file, const std::string& section,
                 const std::string& key, const std::string& value);
// The same, with the reason for a failure in `reason` (a sentence part such
// as "Permission denied").
bool WriteString(const std::filesystem::path& file, const std::string& section,
                 const std::string& key, const std::string& value, std::string& reason);

// The numeric rule for settings: leading blanks skipped, decimal digits up to
// the first other character, none reads as 0; unsigned 32-bit arithmetic.
std::uint32_t ParseNumber(const std::string& value);

}  // namespace profile

}  // namespace halvix
