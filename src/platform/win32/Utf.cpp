/*
 * Both directions convert in two passes: a call without an output buffer measures the result, then
 * a second fills a string of exactly that length. Sizes are passed explicitly, so embedded nulls
 * are converted too.
 */
#include "platform/win32/Utf.h"

#include "platform/win32/WinApi.h"

namespace halvix {

std::wstring Widen(const std::string& text) {
  // The system call rejects a size of zero, so empty text is answered here.
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  std::wstring out(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), size, out.data(), length);
  return out;
}

std::string Narrow(const std::wstring& text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int length =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), size, out.data(), length, nullptr, nullptr);
  return out;
}

std::string Narrow(const wchar_t* text) {
  return text ? Narrow(std::wstring(text)) : std::string();
}

}  // namespace halvix
