#include "ports/FileOwner.h"

namespace halvix {

// A file replaced by renaming a new one over it keeps the access rights of
// the folder it lives in, and Windows has no separate owning group to carry
// over: nothing to copy.
bool CopyFileOwner(const std::filesystem::path& /*from*/, const std::filesystem::path& /*to*/,
                   std::string& /*reason*/) {
  return true;
}

}  // namespace halvix
