// What Explorer's Details tab, the installer and a signing tool read from each
// program through the system: the version resource with the project's version
// and the program's own names, and the application icon with a layer for
// Windows' large views.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "Version.h"
#include "platform/win32/Utf.h"
#include "platform/win32/WinApi.h"

using namespace halvix;

namespace {

// The build names its files by their paths on the build machine; under wine
// those are paths of drive Z:.
std::wstring BuildPath(std::string path) {
  if (!path.empty() && path.front() == '/') path = "Z:" + path;
  for (char& c : path)
    if (c == '/') c = '\\';
  return Widen(path);
}

struct ProgramCase {
  const char* name;
  const char* file;
  const char* internalName;
  const char* description;
};

void PrintTo(const ProgramCase& c, std::ostream* out) {
  *out << c.name;
}

std::vector<unsigned char> VersionBlock(const std::wstring& file) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(file.c_str(), &ignored);
  std::vector<unsigned char> block(size);
  if (size == 0 || !GetFileVersionInfoW(file.c_str(), 0, size, block.data())) block.clear();
  return block;
}

// One string of the block, in the language and code page its Translation
// entry names; "<none>" when there is no such string.
std::string Value(std::vector<unsigned char>& block, const wchar_t* key) {
  struct Translation {
    WORD language;
    WORD codePage;
  }* translation = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation",
                      reinterpret_cast<void**>(&translation), &length) ||
      length < sizeof *translation)
    return "<no translation>";
  wchar_t path[128];
  swprintf(path, 128, L"\\StringFileInfo\\%04x%04x\\%ls", translation->language,
           translation->codePage, key);
  wchar_t* text = nullptr;
  if (!VerQueryValueW(block.data(), path, reinterpret_cast<void**>(&text), &length) ||
      text == nullptr)
    return "<none>";
  return Narrow(std::wstring(text, wcsnlen(text, length)));
}

class ProgramResources : public testing::TestWithParam<ProgramCase> {};

TEST_P(ProgramResources, NameTheProjectVersionAndTheProgram) {
  const ProgramCase& c = GetParam();
  std::vector<unsigned char> block = VersionBlock(BuildPath(c.file));
  ASSERT_FALSE(block.empty()) << c.file << " has no version resource";

  // US English in Unicode: what Explorer looks for first.
  void* data = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", &data, &length));
  ASSERT_GE(length, 4u);
  EXPECT_EQ(static_cast<const WORD*>(data)[0], 0x0409);
  EXPECT_EQ(static_cast<const WORD*>(data)[1], 1200);

  EXPECT_EQ(Value(block, L"ProductName"), "Halvix");
  EXPECT_EQ(Value(block, L"ProductVersion"), kHalvixVersion);
  EXPECT_EQ(Value(block, L"FileVersion"), kHalvixVersion);
  EXPECT_EQ(Value(block, L"InternalName"), c.internalName);
  EXPECT_EQ(Value(block, L"OriginalFilename"), std::string(c.internalName) + ".exe");
  EXPECT_EQ(Value(block, L"FileDescription"), c.description);
  EXPECT_EQ(Value(block, L"CompanyName"), "The Halvix developers");
  EXPECT_NE(Value(block, L"LegalCopyright").find("MIT licence"), std::string::npos)
      << Value(block, L"LegalCopyright");

  // The numbers that installers and update checks compare.
  VS_FIXEDFILEINFO* fixed = nullptr;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  ASSERT_GE(length, sizeof *fixed);
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  unsigned major = 0, minor = 0, patch = 0, tweak = 0;
  ASSERT_GE(std::sscanf(kHalvixVersion, "%u.%u.%u.%u", &major, &minor, &patch, &tweak), 2);
  EXPECT_EQ(fixed->dwFileVersionMS, major << 16 | minor);
  EXPECT_EQ(fixed->dwFileVersionLS, patch << 16 | tweak);
  EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
  EXPECT_EQ(fixed->dwProductVersionLS, fixed->dwFileVersionLS);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
}

TEST_P(ProgramResources, CarryTheIconWithALayerOf256Pixels) {
  const ProgramCase& c = GetParam();
  HMODULE module = LoadLibraryExW(BuildPath(c.file).c_str(), nullptr,
                                  LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(module, nullptr) << c.file;
  struct Unload {
    HMODULE module;
    ~Unload() { FreeLibrary(module); }
  } unload{module};

  HRSRC group = FindResourceW(module, MAKEINTRESOURCEW(128), MAKEINTRESOURCEW(14));
  ASSERT_NE(group, nullptr) << "no icon group 128";
  const auto* directory =
      static_cast<const unsigned char*>(LockResource(LoadResource(module, group)));
  const DWORD groupSize = SizeofResource(module, group);
  ASSERT_GE(groupSize, 6u);
  const unsigned count = directory[4] | directory[5] << 8;
  ASSERT_GE(groupSize, 6 + 14 * count);
  // Entries of 14 bytes; a width and height of 0 mean 256.
  int id256 = -1;
  for (unsigned i = 0; i < count; ++i) {
    const unsigned char* entry = directory + 6 + 14 * i;
    if (entry[0] == 0 && entry[1] == 0) id256 = entry[12] | entry[13] << 8;
  }
  ASSERT_NE(id256, -1) << "the icon has no 256-pixel layer";

  HRSRC image = FindResourceW(module, MAKEINTRESOURCEW(id256), MAKEINTRESOURCEW(3));
  ASSERT_NE(image, nullptr);
  auto* bytes = static_cast<BYTE*>(LockResource(LoadResource(module, image)));
  const DWORD size = SizeofResource(module, image);
  // The system itself makes an icon of that size from it.
  HICON icon = CreateIconFromResourceEx(bytes, size, TRUE, 0x00030000, 256, 256, LR_DEFAULTCOLOR);
  ASSERT_NE(icon, nullptr) << "the 256-pixel layer does not load";
  ICONINFO info{};
  ASSERT_TRUE(GetIconInfo(icon, &info));
  BITMAP bitmap{};
  GetObjectW(info.hbmColor != nullptr ? info.hbmColor : info.hbmMask, sizeof bitmap, &bitmap);
  EXPECT_EQ(bitmap.bmWidth, 256);
  if (info.hbmColor != nullptr) DeleteObject(info.hbmColor);
  if (info.hbmMask != nullptr) DeleteObject(info.hbmMask);
  DestroyIcon(icon);
}

INSTANTIATE_TEST_SUITE_P(
    Programs, ProgramResources,
    testing::Values(ProgramCase{"Window", HALVIX_WINDOW_PROGRAM, "halvix",
                                "Halvix: writes firmware through the USB HID boot loader"},
                    ProgramCase{"Demo", HALVIX_DEMO_PROGRAM, "halvix-demo",
                                "Halvix demo: the window on a simulated board"},
                    ProgramCase{"CommandLine", HALVIX_CLI, "halvix-cli",
                                "Halvix command line: for test stations and scripts"}),
    [](const testing::TestParamInfo<ProgramCase>& row) { return std::string(row.param.name); });

}  // namespace
