#pragma once

#include <cstddef>
#include <string>

namespace halvix {

// Length of the well-formed UTF-8 sequence at `i` of `s`, or 0 when the bytes
// there are not one (overlong forms and surrogates included). Settings and
// file names need not be UTF-8, so whoever shows or stores them asks this.
std::size_t Utf8SequenceLength(const std::string& s, std::size_t i);

}  // namespace halvix
