#pragma once

#include <exception>
#include <filesystem>
#include <string>

namespace halvix {

// The core keeps file names as UTF-8 text: that is what the window shows and
// config.ini stores. The system's own names may be other things: bytes on
// POSIX (used as they are), UTF-16 on Windows. These two are the crossings;
// a std::string must never become a path by itself, since on Windows that
// reads it in a code page, not as UTF-8.

inline std::filesystem::path PathFromUtf8(const std::string& text) {
#ifdef _WIN32
  try {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
  } catch (const std::exception&) {
    // Not UTF-8: a name stored by an older tool in the system's code page.
    return std::filesystem::path(text);
  }
#else
  return std::filesystem::path(text);
#endif
}

inline std::string Utf8FromPath(const std::filesystem::path& path) {
#ifdef _WIN32
  try {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
  } catch (const std::exception&) {
    // A name no UTF-8 can hold (a lone surrogate): shown, never opened.
    std::string shown;
    for (const wchar_t c : path.native()) shown += c < 0x80 ? static_cast<char>(c) : '?';
    return shown;
  }
#else
  return path.string();
#endif
}

}  // namespace halvix
