#pragma once

#include <filesystem>
#include <string>

namespace halvix {

// Gives `to` the owner and group of `from`, so that a file replaced by
// renaming a new one over it stays with the user and group it belonged to
// (a settings file written by root must not become root's). True when they
// already match. False, with the system's reason, when the system refuses
// (only root may give a file to another user).
bool CopyFileOwner(const std::filesystem::path& from, const std::filesystem::path& to,
                   std::string& reason);

}  // namespace halvix
