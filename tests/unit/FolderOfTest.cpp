// The folder part of a path, as the window shows it in the file name box and
// as the default image paths are built from it.
#include <gtest/gtest.h>

#include <string>

#include "ui/HalvixDlg.h"

using namespace halvix;

namespace {

struct FolderCase {
  const char* name;
  const char* path;
  const char* folder;         // expected where only '/' separates
  const char* windowsFolder;  // expected on Windows
};

class FolderOfPath : public testing::TestWithParam<FolderCase> {};

TEST_P(FolderOfPath, KeepsTheLastSeparator) {
  const FolderCase& c = GetParam();
#ifdef _WIN32
  EXPECT_EQ(FolderOf(c.path), c.windowsFolder);
#else
  EXPECT_EQ(FolderOf(c.path), c.folder);
#endif
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FolderOfPath,
    testing::Values(FolderCase{"Slashes", "/opt/halvix/halvix", "/opt/halvix/", "/opt/halvix/"},
                    FolderCase{"Backslashes", "C:\\Tools\\Halvix\\halvix.exe", "",
                               "C:\\Tools\\Halvix\\"},
                    FolderCase{"DriveRoot", "C:\\halvix.exe", "", "C:\\"},
                    FolderCase{"MixedLastIsSlash", "C:\\Tools/Halvix/halvix.exe",
                               "C:\\Tools/Halvix/", "C:\\Tools/Halvix/"},
                    FolderCase{"MixedLastIsBackslash", "/home/ann/win\\halvix.exe", "/home/ann/",
                               "/home/ann/win\\"},
                    FolderCase{"NoFolder", "halvix", "", ""}),
    [](const testing::TestParamInfo<FolderCase>& p) { return std::string(p.param.name); });

}  // namespace
