#pragma once

#include <string>

namespace halvix {

// A JSON string of any bytes: file names need not be UTF-8, and a byte that
// is not part of a well-formed sequence becomes U+FFFD, so that the output is
// always valid JSON in valid UTF-8.
std::string JsonString(const std::string& text);
// The same, or null for an empty text (a field nothing is known of).
std::string JsonStringOrNull(const std::string& text);

}  // namespace halvix
