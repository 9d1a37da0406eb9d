// Our config.ini reading against the system's own profile functions
// (GetPrivateProfileStringW; under wine, wine's implementation of them), on
// the same files. Where the two part, the row says so and why.
#include <gtest/gtest.h>

#include <string>

#include "TempDir.h"
#include "platform/win32/Utf.h"
#include "platform/win32/WinApi.h"
#include "settings/ProfileFile.h"

using namespace halvix;

namespace {

// Handed to both readers as the fallback, so a key that is not found shows up as this text and can
// be told from a key whose value is empty, as in the EmptyValue row.
constexpr const char* kDefault = "<default>";

// One row: the bytes of a config.ini and the one key to look up in it. No expected value is
// stored, since the system's answer is the expectation.
struct CompareCase {
  // Becomes the suffix of the test's name, so it must be unique among the rows and hold only
  // letters, digits and underscores.
  const char* name;
  std::string content;
  const char* section;
  const char* key;
  // Empty when the system reads the same; otherwise why ours differs.
  const char* differs = "";
};

// Asks the system for the key, going through UTF-16 and back so that the result compares directly
// with ours.
std::string SystemRead(const std::filesystem::path& file, const char* section, const char* key) {
  // Room for 1023 characters and the terminator; the system cuts a longer value short, which would
  // look like a difference.
  wchar_t value[1024] = L"";
  // The path needs its folder: the system looks for a bare file name in the Windows directory.
  GetPrivateProfileStringW(Widen(section).c_str(), Widen(key).c_str(), Widen(kDefault).c_str(),
                           value, 1024, file.wstring().c_str());
  return Narrow(value);
}

class ProfileCompare : public testing::TestWithParam<CompareCase> {};

TEST_P(ProfileCompare, ReadsAsTheSystemDoes) {
  const CompareCase& c = GetParam();
  TempDir dir;
  const auto file = dir.Write("config.ini", c.content);
  const std::string ours = profile::GetString(file, c.section, c.key, kDefault);
  const std::string system = SystemRead(file, c.section, c.key);
  // A row with a reason must really differ, so an outdated reason fails the test too. For
  // "[S]\nK\nK=4\n" ours skips the bare K and gives 4, and the system must give something else.
  if (*c.differs == '\0')
    EXPECT_EQ(ours, system);
  else
    EXPECT_NE(ours, system) << "no longer differs: " << c.differs;
}

// A new row needs `differs` only where the two readers part. In the header rows the name runs to
// the last bracket of the line: "[S]x]" is section "S]x".
INSTANTIATE_TEST_SUITE_P(
    Cases, ProfileCompare,
    testing::Values(
        CompareCase{"Plain", "[SYS]\r\nCHECKSUM=1\r\n", "SYS", "CHECKSUM"},
        CompareCase{"NamesIgnoreCase", "[sys]\nchecksum=1\n", "SYS", "CHECKSUM"},
        CompareCase{"FirstKeyWins", "[S]\nk=1\nK=2\n", "S", "K"},
        CompareCase{"MissingSection", "[A]\nK=1\n", "B", "K"},
        CompareCase{"MissingKey", "[A]\nK=1\n", "A", "J"},
        CompareCase{"KeyBeforeAnySection", "K=1\n[S]\n", "S", "K"},
        CompareCase{"EmptyValue", "[S]\nK=\n", "S", "K"},
        CompareCase{"BlanksTrimmed", "  [ S ]  \n\t K \t=\t v a l \t\n", "S", "K"},
        CompareCase{"DoubleQuotesRemoved", "[S]\nK= \" x \" \n", "S", "K"},
        CompareCase{"SingleQuotesRemoved", "[S]\nK='x'\n", "S", "K"},
        CompareCase{"EqualsInValue", "[S]\nK=a=b\n", "S", "K"},
        CompareCase{"SemicolonComment", "[S]\n;K=1\nK=3\n", "S", "K"},
        CompareCase{"LineWithoutEqualsSkipped", "[S]\nK\nK=4\n", "S", "K",
                    "the system takes a line without '=' as the key without a value, which "
                    "hides a later line of the same key; ours skips the line"},
        CompareCase{"CrLf", "[S]\r\nK=v\r\n", "S", "K"},
        CompareCase{"NoFinalLineEnd", "[S]\nK=v", "S", "K"},
        CompareCase{"Utf8Bom", "\xEF\xBB\xBF[S]\nK=v\n", "S", "K"},
        CompareCase{"DeviceSection", "[0x01812000]\r\nFLASH_SIZE=128\r\nRAM_SIZE=16\r\n",
                    "0x01812000", "FLASH_SIZE"},
        // Malformed section headers.
        CompareCase{"UnclosedHeaderIsNoSection", "[S\r\nK=1\r\n", "S", "K"},
        CompareCase{"UnclosedHeaderBelongsToTheSectionAbove", "[A]\r\n[S\r\nK=1\r\n", "A", "K"},
        CompareCase{"UnclosedHeaderWithEqualsIsAKey", "[A]\r\n[S=1\r\n", "A", "[S"},
        CompareCase{"DoubledClosingBracket", "[S]]\r\nK=1\r\n", "S]", "K"},
        CompareCase{"DoubledClosingBracketIsNotTheBareName", "[S]]\r\nK=1\r\n", "S", "K"},
        CompareCase{"DoubledOpeningBracket", "[[S]\r\nK=1\r\n", "[S", "K"},
        CompareCase{"TextAfterHeaderIgnored", "[S] text\r\nK=1\r\n", "S", "K"},
        CompareCase{"LastBracketEndsTheName", "[S]x]\r\nK=1\r\n", "S]x", "K"},
        CompareCase{"BlanksBeforeTheLastBracketTrimmed", "[S] ]\r\nK=1\r\n", "S]", "K"}),
    [](const testing::TestParamInfo<CompareCase>& p) { return std::string(p.param.name); });

}  // namespace
