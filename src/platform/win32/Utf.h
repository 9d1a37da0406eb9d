#pragma once

#include <string>

namespace halvix {

// The core speaks UTF-8; Windows speaks UTF-16. Conversions at the boundary.
// Invalid sequences become U+FFFD rather than cutting the text short.
std::wstring Widen(const std::string& text);
std::string Narrow(const std::wstring& text);
std::string Narrow(const wchar_t* text);

}  // namespace halvix
