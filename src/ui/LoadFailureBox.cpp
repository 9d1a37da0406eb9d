/*
 * Picks the error box text for a load failure; None also gives null, so a caller can pass each
 * result on unchecked. The switch has no default, letting compilers that warn about unhandled enum
 * values flag a new LoadFailure.
 */
#include "ui/LoadFailureBox.h"

#include "ui/Texts.h"

namespace halvix {

const char* LoadFailureBox(LoadFailure failure) {
  switch (failure) {
    case LoadFailure::TooBig:
    case LoadFailure::HexFileTooBig:
      return txt::FileTooBig;
    case LoadFailure::HexRecordChecksum:
      return txt::HexChecksumError;
    case LoadFailure::HexNoEndOfFile:
      return txt::HexNoEndOfFile;
    case LoadFailure::None:
    case LoadFailure::NotFound:
    case LoadFailure::IsDirectory:
    case LoadFailure::NotAFile:
    case LoadFailure::SymlinkLoop:
    case LoadFailure::AccessDenied:
    case LoadFailure::Unreadable:
    case LoadFailure::HexBadRecord:
    case LoadFailure::HexOutsideImage:
      break;
  }
  return nullptr;
}

}  // namespace halvix
