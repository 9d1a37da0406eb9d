/*
 * Turns the reason an image did not load into text: a phrase for people, built from the result's
 * size, line and system error, and a fixed word for scripts. Both functions switch over the same
 * enumerators and hold no state, so a new LoadFailure value needs a case in each.
 */
#include "ImageFailureText.h"

#include "image/HexReader.h"
#include "image/ImageSlot.h"

namespace halvix {

namespace {

// Used just for the failures that belong to one record; a missing end-of-file record has no line
// to point at.
std::string AtLine(const LoadResult& result) {
  return " at line " + std::to_string(result.line);
}

}  // namespace

std::string DescribeLoadFailure(const LoadResult& result) {
  switch (result.failure) {
    case LoadFailure::None:
      return "loaded";
    case LoadFailure::NotFound:
      return "no such file";
    case LoadFailure::IsDirectory:
      return "is a directory";
    case LoadFailure::NotAFile:
      return "not a regular file";
    case LoadFailure::SymlinkLoop:
      return "too many levels of symbolic links";
    case LoadFailure::AccessDenied:
      return "permission denied";
    case LoadFailure::Unreadable:
      // An error code of zero converts to false, so the system's text and its colon are added only
      // when there is a reason to print.
      return "the file cannot be read" + (result.error ? ": " + result.error.message() : "");
    case LoadFailure::TooBig:
      // The size means different things here: for Intel HEX it is the span of addresses the
      // records cover, otherwise the size given as the file's own.
      return result.format == ImageFormat::IntelHex
                 ? "File size is too big: the Intel HEX records span " +
                       std::to_string(result.size) + " bytes, more than " +
                       std::to_string(kImageBufferSize) + " (128 KB)"
                 : "File size is too big: " + std::to_string(result.size) + " bytes, more than " +
                       std::to_string(kImageBufferSize) + " (128 KB)";
    case LoadFailure::HexFileTooBig:
      // Here the size is that of the HEX text itself, held against a separate limit. Shifting
      // right by 20 divides by 1048576, giving whole megabytes.
      return "File size is too big: " + std::to_string(result.size) +
             " bytes; an Intel HEX file is read only up to " +
             std::to_string(kMaxHexFileSize >> 20) +
             " MB (one of a full 128 KB image takes under 2 MB)";
    case LoadFailure::HexBadRecord:
      return "bad Intel HEX record" + AtLine(result);
    case LoadFailure::HexRecordChecksum:
      return "Intel HEX record checksum wrong" + AtLine(result);
    case LoadFailure::HexNoEndOfFile:
      return "Intel HEX file without an end-of-file record: the file is incomplete";
    case LoadFailure::HexOutsideImage:
      return "Intel HEX data record" + AtLine(result) +
             " lies outside the 128 KB that start at the lowest address";
  }
  // Reached only by a value without a case above. Leaving out a default lets compilers warn about
  // an enumerator that was forgotten.
  return "the image cannot be loaded";
}

// Scripts may compare these words, so changing one breaks them. They are string literals: the
// caller frees nothing.
const char* LoadFailureName(LoadFailure failure) {
  switch (failure) {
    case LoadFailure::None:
      return "none";
    case LoadFailure::NotFound:
      return "not-found";
    case LoadFailure::IsDirectory:
      return "is-directory";
    case LoadFailure::NotAFile:
      return "not-a-file";
    case LoadFailure::SymlinkLoop:
      return "symlink-loop";
    case LoadFailure::AccessDenied:
      return "access-denied";
    case LoadFailure::Unreadable:
      return "unreadable";
    case LoadFailure::TooBig:
      return "too-big";
    case LoadFailure::HexFileTooBig:
      return "hex-file-too-big";
    case LoadFailure::HexBadRecord:
      return "hex-bad-record";
    case LoadFailure::HexRecordChecksum:
      return "hex-record-checksum";
    case LoadFailure::HexNoEndOfFile:
      return "hex-no-end-of-file";
    case LoadFailure::HexOutsideImage:
      return "hex-outside-image";
  }
  return "unknown";
}

}  // namespace halvix
