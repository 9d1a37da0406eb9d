#include "texts/LoadFailureBox.h"

#include "texts/Texts.h"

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

const char* ImageFitBox(ImageFit fit) {
  switch (fit) {
    case ImageFit::Fits:
      break;
    case ImageFit::NoImage:
      return txt::NoAprom;
    case ImageFit::TooBig:
      return txt::ApromTooBig;
    case ImageFit::PastEnd:
      return txt::ApromPastEnd;
  }
  return nullptr;
}

const char* IspMessageBox(IspMessage message) {
  switch (message) {
    case IspMessage::TimeOut:
      return txt::TimeOutBox;
    case IspMessage::InvalidChipId:
      return txt::InvalidChipId;
  }
  return txt::Error;
}

}  // namespace halvix
