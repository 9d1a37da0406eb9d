/*
 * Checks reading and writing single settings in INI files through profile::GetString and
 * profile::WriteString, on real files in temporary folders. Tables of cases hold the raw bytes of
 * a file and run through one test body each: one for lookups, one for edits, one for symbolic
 * links. The edit cases compare the whole file byte for byte and then read the value back, so the
 * writer is held to the reader's rules. Single tests cover refused writes, where the old bytes
 * must survive and a reason may be given, and the ownership and mode of the file. The last ones
 * check the sample config.ini and the number parser.
 */
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "TempDir.h"
#include "ports/FileNames.h"
#include "settings/FlashLayout.h"
#include "settings/ProfileFile.h"

using namespace halvix;

namespace fs = std::filesystem;

namespace {

// No case stores this text as a value, so getting it back means that the key was not found. An
// empty string, in contrast, means that the key is there with nothing after its '='.
const std::string kDefault = "<default>";

enum class Order { Little, Big };

// A file's bytes in UTF-16 of the given byte order, with or without its byte
// order mark.
std::string Utf16(std::u16string_view text, Order order, bool bom) {
  // Works on code units, not characters: a surrogate pair passes through as two units, and a lone
  // surrogate reaches the file unchanged, which the Utf16LeLoneSurrogate case needs.
  std::string bytes;
  // The mark goes through the same loop as the text, so U+FEFF comes out as FF FE for Little and
  // FE FF for Big without a case of its own.
  for (char16_t unit :
       bom ? std::u16string(1, u'\uFEFF') + std::u16string(text) : std::u16string(text)) {
    const auto low = static_cast<char>(unit & 0xFF);
    const auto high = static_cast<char>(unit >> 8);
    // U+0A0D becomes 0D 0A in Little and 0A 0D in Big. Cases use it as a value because its bytes
    // look like line ends to code that splits lines before decoding.
    bytes += order == Order::Little ? low : high;
    bytes += order == Order::Little ? high : low;
  }
  return bytes;
}

// The little-endian form with its mark, which most UTF-16 cases want; cases without a mark or in
// big-endian call Utf16 directly.
std::string Utf16Le(std::u16string_view text) {
  return Utf16(text, Order::Little, true);
}

struct ReadCase {
  const char* name;
  // The bytes of the file as they stand on disk, line ends and byte order mark included.
  std::string content;
  std::string section;
  std::string key;
  // The value in UTF-8 whatever the file's encoding, or kDefault where the lookup must find
  // nothing.
  std::string expected;
};

class ProfileRead : public testing::TestWithParam<ReadCase> {};

TEST_P(ProfileRead, FindsValue) {
  const ReadCase& c = GetParam();
  TempDir dir;
  const fs::path file = dir.Write("config.ini", c.content);
  // Passing kDefault as the fallback keeps "K=" apart from a missing K: the first must give "",
  // the second kDefault.
  EXPECT_EQ(profile::GetString(file, c.section, c.key, kDefault), c.expected);
}

// Duplicates show how far a search goes. In "[S] A=1 [s] A=2 B=3" both headers match S, but the
// lookup ends with the first section: A gives 1, and B gives the default although the second
// section has it. In the CR-only UTF-16 cases K's value is U+0A0D, and finding J=2 behind it
// proves that lines are split by characters, not bytes. The name of each case becomes part of the
// test's name, so it must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProfileRead,
    testing::Values(
        ReadCase{"NamesIgnoreCase", "[sys]\nchecksum=1\n", "SYS", "CHECKSUM", "1"},
        ReadCase{"LowerCaseDeviceSection", "[0x01812a00]\nFLASH_SIZE=128\n",
                 DeviceSectionName(0x01812A00), "FLASH_SIZE", "128"},
        ReadCase{"FirstSectionWins", "[S]\nA=1\n[s]\nA=2\nB=3\n", "S", "A", "1"},
        ReadCase{"OnlyFirstSectionSearched", "[S]\nA=1\n[s]\nA=2\nB=3\n", "S", "B", kDefault},
        ReadCase{"FirstKeyWins", "[S]\nk=1\nK=2\n", "S", "K", "1"},
        ReadCase{"MissingSection", "[A]\nK=1\n", "B", "K", kDefault},
        ReadCase{"MissingKey", "[A]\nK=1\n", "A", "J", kDefault},
        ReadCase{"KeyOfNextSectionNotSeen", "[A]\n[B]\nK=1\n", "A", "K", kDefault},
        ReadCase{"KeyBeforeAnySection", "K=1\n[S]\n", "S", "K", kDefault},
        ReadCase{"EmptyValueIsNotDefault", "[S]\nK=\n", "S", "K", ""},
        ReadCase{"BlanksTrimmed", "  [ S ]  \n\t K \t=\t v a l \t\n", "S", "K", "v a l"},
        ReadCase{"DoubleQuotesRemoved", "[S]\nK= \" x \" \n", "S", "K", " x "},
        ReadCase{"SingleQuotesRemoved", "[S]\nK='x'\n", "S", "K", "x"},
        ReadCase{"OnlyOnePairRemoved", "[S]\nK=\"\"x\"\"\n", "S", "K", "\"x\""},
        ReadCase{"MismatchedQuotesKept", "[S]\nK=\"x'\n", "S", "K", "\"x'"},
        ReadCase{"LoneQuoteKept", "[S]\nK=\"\n", "S", "K", "\""},
        ReadCase{"EqualsInValue", "[S]\nK=a=b\n", "S", "K", "a=b"},
        ReadCase{"CommentsIgnored", "[S]\n;K=1\n  #K=2\nK=3\n", "S", "K", "3"},
        ReadCase{"LineWithoutEqualsIsNoKey", "[S]\nK\n", "S", "K", kDefault},
        ReadCase{"LineWithoutEqualsSkipped", "[S]\nK\nK=4\n", "S", "K", "4"},
        // Malformed headers read as the desktop's profile functions read
        // them: the name runs to the last ']', text after it is ignored, and
        // a line without ']' is no header at all.
        ReadCase{"UnclosedHeaderIsNoSection", "[S\nK=v\n", "S", "K", kDefault},
        ReadCase{"UnclosedHeaderBelongsToTheSectionAbove", "[A]\r\n[S\r\nK=v\r\n", "A", "K", "v"},
        ReadCase{"UnclosedHeaderWithEqualsIsAKey", "[A]\n[S=1\n", "A", "[S", "1"},
        ReadCase{"DoubledClosingBracket", "[S]]\nK=v\n", "S]", "K", "v"},
        ReadCase{"DoubledClosingBracketIsNotTheBareName", "[S]]\nK=v\n", "S", "K", kDefault},
        ReadCase{"DoubledOpeningBracket", "[[S]\nK=v\n", "[S", "K", "v"},
        ReadCase{"TextAfterHeaderIgnored", "[S] ; the sizes\nK=v\n", "S", "K", "v"},
        ReadCase{"LastBracketEndsTheName", "[S]x]\nK=v\n", "S]x", "K", "v"},
        ReadCase{"BlanksBeforeTheLastBracketTrimmed", "[S] ]\nK=v\n", "S]", "K", "v"},
        ReadCase{"CrLf", "[S]\r\nK=v\r\n", "S", "K", "v"},
        // A lone CR ends a line too, as the desktop's profile functions read it.
        ReadCase{"CrOnly", "; head\r[0x01812000]\rFLASH_SIZE=128\rRAM_SIZE=16\r", "0x01812000",
                 "RAM_SIZE", "16"},
        ReadCase{"CrOnlyNoFinalLineEnd", "[S]\rK=v", "S", "K", "v"},
        ReadCase{"MixedLineEnds", "[A]\rX=1\n[S]\r\nK=v\r[T]\nK=w\n", "S", "K", "v"},
        ReadCase{"CrCrLfIsTwoLineEnds", "[S]\r\r\nK=v\r\r\n", "S", "K", "v"},
        ReadCase{"Utf16LeCrOnly", Utf16Le(u"[S]\rK=\u0A0D\rJ=2\r"), "S", "J", "2"},
        ReadCase{"NoFinalLineEnd", "[S]\nK=v", "S", "K", "v"},
        ReadCase{"Utf8Bom", "\xEF\xBB\xBF[S]\nK=v\n", "S", "K", "v"},
        ReadCase{"Utf16Le", Utf16Le(u"[PATH]\r\nAPROM=C:\\Bilder\\Ü😀.bin\r\n"), "PATH", "APROM",
                 "C:\\Bilder\\Ü😀.bin"},
        ReadCase{"Utf16LeLoneSurrogate", Utf16Le(u"[S]\nK=a\xD800z\n"), "S", "K", "a\uFFFDz"},
        ReadCase{"Utf16LeWithoutBom", Utf16(u"[S]\r\nK=Größe\r\n", Order::Little, false), "S", "K",
                 "Größe"},
        ReadCase{"Utf16Be", Utf16(u"; c\r\n[S]\r\nK=Ü😀\r\n", Order::Big, true), "S", "K", "Ü😀"},
        ReadCase{"Utf16BeWithoutBom", Utf16(u"[S]\rK=\u0A0D\rJ=2\r", Order::Big, false), "S", "J",
                 "2"}),
    [](const testing::TestParamInfo<ReadCase>& p) { return std::string(p.param.name); });

// Neither a missing file nor a folder given as the file is an error for a reader: both lookups
// must give the fallback.
TEST(ProfileFile, MissingFileReadsDefault) {
  TempDir dir;
  EXPECT_EQ(profile::GetString(dir.Path() / "config.ini", "S", "K", kDefault), kDefault);
  EXPECT_EQ(profile::GetString(dir.Path(), "S", "K", kDefault), kDefault);
}

// Values are cut to 259 characters; a character of several UTF-8 bytes is
// never split.
TEST(ProfileFile, LongValuesAreCutByCharacters) {
  struct Case {
    std::string value;
    std::string expected;
  };
  // Exactly at the limit, so it must come back whole; one more character must be dropped.
  const std::string a259(259, 'a');
  std::string e300;
  for (int i = 0; i < 300; ++i) e300 += "é";
  // Each é takes two bytes in UTF-8, so 259 of them are 518 bytes. A cut counted in bytes would
  // stop at 259, in the middle of a character.
  const std::string e259 = e300.substr(0, 259 * 2);
  // With 258 letters in front, € is character 259 and stays with all three of its bytes, while x
  // is dropped. The quoted case holds 260 characters between its quotes: the pair must come off
  // before the cut, or the opening quote would use up one of the 259 places.
  for (const Case& c : {Case{a259, a259}, Case{a259 + "b", a259}, Case{e300, e259},
                        Case{std::string(258, 'a') + "€x", std::string(258, 'a') + "€"},
                        Case{"\"" + a259 + "b\"", a259}}) {
    TempDir dir;
    const fs::path file = dir.Write("config.ini", "[S]\nK=" + c.value + "\n");
    EXPECT_EQ(profile::GetString(file, "S", "K"), c.expected);
  }
}

struct WriteCase {
  const char* name;
  // No value and an empty string are different starts: the first leaves the path without a file,
  // the second makes a file of zero bytes.
  std::optional<std::string> before;  // nothing: no file yet
  std::string section;
  std::string key;
  std::string value;
  // The complete file afterwards, so a change to any other line, line end or byte order mark fails
  // the case too.
  std::string after;
};

class ProfileWrite : public testing::TestWithParam<WriteCase> {};

TEST_P(ProfileWrite, ChangesOnlyThatKey) {
  const WriteCase& c = GetParam();
  TempDir dir;
  const fs::path file = dir.Path() / "config.ini";
  // Without this write the file does not exist, and WriteString has to create it.
  if (c.before) dir.Write("config.ini", *c.before);
  ASSERT_TRUE(profile::WriteString(file, c.section, c.key, c.value));
  EXPECT_EQ(TempDir::Read(file), c.after);
  // Compares with the plain value even where the file now holds it in quotes, as for " a ": what
  // the writer adds, the reader must take off again.
  EXPECT_EQ(profile::GetString(file, c.section, c.key, kDefault), c.value);
  // Nothing is left beside the file.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 1);
}

// A new key goes behind the last entry of its section, not in front of the next header: after A=1
// and before the blank line and the comment that introduce [SYS]. The first line end found is used
// for added lines, so "[S]\nA=1\r\n" gets "[T]\nK=v\n". A file that stops at "K=1\r" after an
// earlier CR LF first gets the missing LF. Replacing a value also drops the blanks behind it:
// "K\t=\t1\t" becomes "K\t=\t22", with the blanks around '=' kept. Values with blanks or a pair of
// quotes at their edges are stored in double quotes, since reading strips one such layer.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProfileWrite,
    testing::Values(
        WriteCase{"NewFile", std::nullopt, "SYS", "CHECKSUM", "1", "[SYS]\nCHECKSUM=1\n"},
        WriteCase{"EmptyFile", "", "SYS", "CHECKSUM", "1", "[SYS]\nCHECKSUM=1\n"},
        WriteCase{"ReplacesValueKeepsRest", "; head\r\n[sys]\r\nCheckSum = 0\r\nOTHER=x\r\n", "SYS",
                  "CHECKSUM", "1", "; head\r\n[sys]\r\nCheckSum = 1\r\nOTHER=x\r\n"},
        WriteCase{"CommentsKeptByteForByte",
                  "; c1  \t\n[S]\n;K=old\n  K\t=\t1\t\n# trailing \xFF\n", "S", "K", "22",
                  "; c1  \t\n[S]\n;K=old\n  K\t=\t22\n# trailing \xFF\n"},
        WriteCase{"ReplacesFirstOfDuplicates", "[S]\nK=1\n[S]\nK=2\n", "S", "K", "3",
                  "[S]\nK=3\n[S]\nK=2\n"},
        WriteCase{"AddsKeyAfterSectionsLastEntry",
                  "[PATH]\nA=1\n\n; about SYS\n[SYS]\nCHECKSUM=0\n", "PATH", "APROM", "/x/y.bin",
                  "[PATH]\nA=1\nAPROM=/x/y.bin\n\n; about SYS\n[SYS]\nCHECKSUM=0\n"},
        WriteCase{"AddsKeyToEmptySection", "[PATH]\r\n\r\n[SYS]\r\n", "PATH", "APROM", "v",
                  "[PATH]\r\nAPROM=v\r\n\r\n[SYS]\r\n"},
        WriteCase{"AddsKeyAfterUnterminatedLastLine", "[S]\nA=1", "S", "B", "2", "[S]\nA=1\nB=2\n"},
        WriteCase{"AddsSectionAtEndInFilesLineEnding", "[A]\r\nK=1", "SYS", "CHECKSUM", "0",
                  "[A]\r\nK=1\r\n[SYS]\r\nCHECKSUM=0\r\n"},
        WriteCase{"FirstLineEndingDecides", "[S]\nA=1\r\n", "T", "K", "v",
                  "[S]\nA=1\r\n[T]\nK=v\n"},
        WriteCase{"ReplacesUnterminatedLastLine", "[S]\nK=1", "S", "K", "22", "[S]\nK=22"},
        // Headers are found by the rule they are read by.
        WriteCase{"ReplacesValueBelowHeaderWithText", "[S] ; main\nK=1\n", "S", "K", "2",
                  "[S] ; main\nK=2\n"},
        WriteCase{"UnclosedHeaderIsNotTheSection", "[S\nK=1\n", "S", "K", "2",
                  "[S\nK=1\n[S]\nK=2\n"},
        WriteCase{"DoubledClosingBracketIsNotTheSection", "[S]]\nK=1\n", "S", "K", "2",
                  "[S]]\nK=1\n[S]\nK=2\n"},
        WriteCase{"CrOnlyReplacesValue", "; c\r[S]\rK=1\rJ=2\r", "S", "K", "3",
                  "; c\r[S]\rK=3\rJ=2\r"},
        WriteCase{"CrOnlyAddsKeyWithCr", "[S]\rA=1\r\r[T]\r", "S", "B", "2",
                  "[S]\rA=1\rB=2\r\r[T]\r"},
        WriteCase{"CrOnlyAddsSectionWithCr", "[S]\rA=1\r", "SYS", "CHECKSUM", "1",
                  "[S]\rA=1\r[SYS]\rCHECKSUM=1\r"},
        WriteCase{"MixedLineEndsKeptByteForByte", "[S]\nA=1\r\nK=1\rB=2\n", "S", "K", "9",
                  "[S]\nA=1\r\nK=9\rB=2\n"},
        WriteCase{"LastLineCutAfterCrOfCrLfIsCompleted", "[A]\r\nK=1\r", "S", "K", "2",
                  "[A]\r\nK=1\r\n[S]\r\nK=2\r\n"},
        WriteCase{"Utf16LeCrOnly", Utf16Le(u"[S]\rK=1\r"), "S", "J", "2",
                  Utf16Le(u"[S]\rK=1\rJ=2\r")},
        WriteCase{"KeepsUtf8Bom", "\xEF\xBB\xBF[S]\r\nK=1\r\n", "S", "K", "2",
                  "\xEF\xBB\xBF[S]\r\nK=2\r\n"},
        WriteCase{"QuotesValueWithEdgeBlanks", "[S]\nK=1\n", "S", "K", " a ", "[S]\nK=\" a \"\n"},
        WriteCase{"QuotesQuotedLookingValue", "[S]\nK=1\n", "S", "K", "'q'", "[S]\nK=\"'q'\"\n"},
        WriteCase{"EmptyValue", "[S]\nK=1\n", "S", "K", "", "[S]\nK=\n"},
        WriteCase{
            "Utf16LeKeepsEncodingAndOtherLines",
            Utf16Le(u"; Größe\r\n[PATH]\r\nAPROM=C:\\a.bin\r\n[SYS]\r\nCHECKSUM=0\r\n"), "PATH",
            "APROM", "/home/jörg/😀.hex",
            Utf16Le(u"; Größe\r\n[PATH]\r\nAPROM=/home/jörg/😀.hex\r\n[SYS]\r\nCHECKSUM=0\r\n")},
        WriteCase{"Utf16LeAddsSection", Utf16Le(u"[PATH]\nAPROM=x\n"), "SYS", "CHECKSUM", "1",
                  Utf16Le(u"[PATH]\nAPROM=x\n[SYS]\nCHECKSUM=1\n")},
        // UTF-16 without a byte order mark, and big-endian with or without
        // one, stay so: no UTF-8 line is ever added to them.
        WriteCase{"Utf16LeWithoutBomAddsSection",
                  Utf16(u"; Größe\r\n[PATH]\r\nAPROM=x\r\n", Order::Little, false), "SYS",
                  "CHECKSUM", "1",
                  Utf16(u"; Größe\r\n[PATH]\r\nAPROM=x\r\n[SYS]\r\nCHECKSUM=1\r\n", Order::Little,
                        false)},
        WriteCase{"Utf16LeWithoutBomReplacesValue",
                  Utf16(u"[PATH]\nAPROM=C:\\a.bin\n", Order::Little, false), "PATH", "APROM",
                  "/home/jörg/😀.hex",
                  Utf16(u"[PATH]\nAPROM=/home/jörg/😀.hex\n", Order::Little, false)},
        WriteCase{"Utf16BeAddsKey", Utf16(u"[SYS]\r\nX=1\r\n[T]\r\n", Order::Big, true), "SYS",
                  "CHECKSUM", "0",
                  Utf16(u"[SYS]\r\nX=1\r\nCHECKSUM=0\r\n[T]\r\n", Order::Big, true)},
        WriteCase{"Utf16BeReplacesValue", Utf16(u"[PATH]\rAPROM=x\r", Order::Big, true), "PATH",
                  "APROM", "Ü😀", Utf16(u"[PATH]\rAPROM=Ü😀\r", Order::Big, true)},
        WriteCase{"Utf16BeWithoutBomAddsSection",
                  Utf16(u"[PATH]\nAPROM=\u0A0D\n", Order::Big, false), "SYS", "CHECKSUM", "1",
                  Utf16(u"[PATH]\nAPROM=\u0A0D\n[SYS]\nCHECKSUM=1\n", Order::Big, false)}),
    [](const testing::TestParamInfo<WriteCase>& p) { return std::string(p.param.name); });

TEST(ProfileFile, RefusesWhatCannotBeReadBack) {
  // Most parts here would change meaning in the file: " S" would lose its blank, "K=" would end at
  // its first '=', ";K" would be a comment, and a CR or LF inside a value would start a new line.
  struct Case {
    std::string section;
    std::string key;
    std::string value;
  };
  const std::string before = "[S]\nK=1\n";
  for (const Case& c :
       {Case{"", "K", "v"}, Case{"S", "", "v"}, Case{"S]", "K", "v"}, Case{" S", "K", "v"},
        Case{"S", "K=", "v"}, Case{"S", ";K", "v"}, Case{"S", "[K", "v"}, Case{"S\n", "K", "v"},
        Case{"S", "K", "a\nb"}, Case{"S", "K", "a\rb"}}) {
    // Each case gets its own folder and a fresh file, so one wrongly accepted write cannot disturb
    // the cases after it.
    TempDir dir;
    const fs::path file = dir.Write("config.ini", before);
    EXPECT_FALSE(profile::WriteString(file, c.section, c.key, c.value))
        << c.section << '/' << c.key << '/' << c.value;
    // The refusal has to come before anything is written, so the old bytes must still be there.
    EXPECT_EQ(TempDir::Read(file), before);
  }
}

// The new content is written beside the file first and renamed over it; when
// that cannot happen the old file must stay exactly as it was.
TEST(ProfileFile, FailedWriteLeavesOldFile) {
  TempDir dir;
  const std::string before = "; keep me\n[S]\nK=1\n";
  const fs::path file = dir.Write("config.ini", before);
  // Something that is not ours sits where the new content would go first.
  dir.Write("config.ini.tmp/keep", "x");
  // The folder config.ini.tmp holds a file, so the new content can neither be written under that
  // name nor simply replace it.
  EXPECT_FALSE(profile::WriteString(file, "S", "K", "2"));
  EXPECT_EQ(TempDir::Read(file), before);
  // Cleaning up after the failure must not remove what was there before the write began.
  EXPECT_EQ(TempDir::Read(dir.Path() / "config.ini.tmp/keep"), "x");
}

TEST(ProfileFile, FolderInPlaceOfFileIsNotReplaced) {
  TempDir dir;
  const fs::path folder = dir.Path() / "config.ini";
  fs::create_directory(folder);
  EXPECT_FALSE(profile::WriteString(folder, "S", "K", "1"));
  EXPECT_TRUE(fs::is_directory(folder));
  // A missing parent folder is a failure too; the writer must not create it.
  EXPECT_FALSE(profile::WriteString(dir.Path() / "absent" / "config.ini", "S", "K", "1"));
  // The one entry is the folder config.ini itself, so neither "absent" nor a temporary file was
  // left by the two refused writes.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 1);
}

TEST(ProfileFile, WriteKeepsPermissionsAndLinks) {
  TempDir dir;
  const fs::path real = dir.Write("real.ini", "[S]\nK=1\n");
  const fs::path link = dir.Path() / "config.ini";
  std::error_code ec;
  // The error_code form does not throw, so a system that refuses symbolic links skips the test
  // instead of failing it.
  fs::create_symlink(real, link, ec);
  if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();
  // Mode 0640. Under a common umask such as 022 a new file would get 0644, so the old mode has to
  // be carried over on purpose.
  const fs::perms perms = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
  fs::permissions(real, perms);

  ASSERT_TRUE(profile::WriteString(link, "S", "K", "2"));
  // A rename over the link's own name would put a plain file in its place and leave real.ini with
  // the old value; the next check looks for the new value there.
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(TempDir::Read(real), "[S]\nK=2\n");
  EXPECT_EQ(fs::status(real).permissions(), perms);
}

// A setting reaches the file that config.ini names through symbolic links,
// also when that file does not exist yet; the links stay links. A write that
// cannot get there leaves every link as it was.
struct LinkCase {
  const char* name;
  // Relative targets count from the folder that holds the link, not from config.ini:
  // "../real/settings.ini" in links/next.ini leads to real/settings.ini.
  std::vector<std::pair<std::string, std::string>> links;  // name, what it points to
  const char* written;  // the file that holds the setting; null: refused
};

class ProfileLinks : public testing::TestWithParam<LinkCase> {};

TEST_P(ProfileLinks, WriteGoesThroughTheLinks) {
  const LinkCase& c = GetParam();
  TempDir dir;
  // The one target folder that exists beforehand. No target file is made, so every link dangles at
  // first or leads to another link.
  fs::create_directories(dir.Path() / "real");
  for (const auto& [name, to] : c.links) {
    // Makes links/ for the chained case; for a link directly in the temporary folder there is
    // nothing to create.
    fs::create_directories((dir.Path() / name).parent_path());
    std::error_code ec;
    fs::create_symlink(to, dir.Path() / name, ec);
    if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();
  }
  const fs::path file = dir.Path() / "config.ini";
  std::string reason;
  // A null "written" stands for a refused write, so the expected result follows from the case
  // itself.
  EXPECT_EQ(profile::WriteString(file, "S", "K", "2", reason), c.written != nullptr);
  for (const auto& [name, to] : c.links) {
    ASSERT_TRUE(fs::is_symlink(dir.Path() / name)) << name;
    // Being a link still is not enough: the stored target text must also be unchanged, for refused
    // writes as well.
    EXPECT_EQ(fs::read_symlink(dir.Path() / name), fs::path(to)) << name;
  }
  if (c.written) {
    EXPECT_EQ(TempDir::Read(dir.Path() / c.written), "[S]\nK=2\n");
    // Reads through config.ini, so the reader has to follow the same chain of links as the writer.
    EXPECT_EQ(profile::GetString(file, "S", "K"), "2");
  } else {
    EXPECT_FALSE(reason.empty());
    // A refused write must not leave a temporary or half-made file in the folder either.
    EXPECT_TRUE(fs::is_empty(dir.Path() / "real"));
  }
}

// In the chain, config.ini leads to links/next.ini and that to real/settings.ini, which the write
// creates. The last two cases are refused: one needs a folder that is not there, the other never
// arrives at a file.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProfileLinks,
    testing::Values(
        LinkCase{
            "LinkToAFileNotYetMade", {{"config.ini", "real/settings.ini"}}, "real/settings.ini"},
        LinkCase{"ChainOfRelativeLinks",
                 {{"config.ini", "links/next.ini"}, {"links/next.ini", "../real/settings.ini"}},
                 "real/settings.ini"},
        LinkCase{"LinkIntoAMissingFolder", {{"config.ini", "absent/settings.ini"}}, nullptr},
        LinkCase{"LinkToItself", {{"config.ini", "config.ini"}}, nullptr}),
    [](const testing::TestParamInfo<LinkCase>& p) { return std::string(p.param.name); });

// Renaming a new file over one name of a file with several would leave the
// other names with the old settings: the write is refused, says why, and
// both names keep showing one and the same file.
TEST(ProfileFile, FileWithOtherNamesIsNotSplit) {
  TempDir dir;
  const std::string before = "[S]\r\nK=1\r\n";
  const fs::path file = dir.Write("config.ini", before);
  const fs::path other = dir.Path() / "other.ini";
  std::error_code ec;
  fs::create_hard_link(file, other, ec);
  if (ec) GTEST_SKIP() << "no hard links here: " << ec.message();
  // Makes sure the file system really counts both names; otherwise the refusal below would prove
  // nothing.
  EXPECT_EQ(FileNameCount(file), 2u);
  std::string reason;
  EXPECT_FALSE(profile::WriteString(file, "S", "K", "2", reason));
  // The message counts the names besides the one being written: two in all, so 1 other.
  EXPECT_NE(reason.find("1 other name (hard links)"), std::string::npos) << reason;
  EXPECT_EQ(TempDir::Read(file), before);
  // Had a new file been renamed over config.ini, the two names would now lead to different files,
  // and the count below would have dropped to 1.
  EXPECT_TRUE(fs::equivalent(file, other));
  EXPECT_EQ(FileNameCount(file), 2u);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 2);
}

#ifndef _WIN32  // no owning group there, nor an owner a writer could give away
// The new file takes the old one's owner and group, not those of the user
// who writes: a file root writes for a user stays readable by that user.
TEST(ProfileFile, WriteKeepsOwnerGroupAndMode) {
  TempDir dir;
  const fs::path file = dir.Write("config.ini", "[S]\nK=1\n");
  const fs::perms perms = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
  fs::permissions(file, perms);
  constexpr unsigned kOtherUser = 65534;  // nobody / nogroup
  // Changing the owner needs privileges, so for an ordinary user the test ends here as skipped.
  if (chown(file.c_str(), kOtherUser, kOtherUser) != 0)
    GTEST_SKIP() << "giving a file to another user needs root";
  ASSERT_TRUE(profile::WriteString(file, "S", "K", "2"));
  // The keyword struct is needed because stat is also the name of the function called below.
  struct stat after {};
  ASSERT_EQ(stat(file.c_str(), &after), 0);
  EXPECT_EQ(after.st_uid, kOtherUser);
  EXPECT_EQ(after.st_gid, kOtherUser);
  EXPECT_EQ(fs::status(file).permissions(), perms);
  EXPECT_EQ(TempDir::Read(file), "[S]\nK=2\n");
}
#endif

TEST(ProfileFile, FailedWriteSaysWhy) {
  TempDir dir;
  std::string reason;
  EXPECT_FALSE(profile::WriteString(dir.Path() / "absent" / "config.ini", "S", "K", "1", reason));
  // An exact comparison: the reason is the system's own wording for the error, with no path or
  // prefix added.
  EXPECT_EQ(reason, "No such file or directory");
  fs::create_directory(dir.Path() / "folder.ini");
  EXPECT_FALSE(profile::WriteString(dir.Path() / "folder.ini", "S", "K", "1", reason));
  // Uses the same string as the first failure, so this also shows that a new reason replaces the
  // old one and is not appended to it.
  EXPECT_EQ(reason, "it is a folder");
}

// A UTF-16 file without a byte order mark is told by its NUL bytes, so a
// NUL must never get into a UTF-8 file: this one would read as UTF-16 after
// the write, its settings gone. It is left as it was, and the box says why.
TEST(ProfileFile, NoNulGetsIntoAUtf8File) {
  TempDir dir;
  std::string reason;
  // The length is given because a string built from the bare literal would end at the NUL and be
  // empty.
  const std::string nul("\0", 1);
  const fs::path garbled = dir.Write("garbled.ini", nul);
  EXPECT_FALSE(profile::WriteString(garbled, "S", "K", "1", reason));
  EXPECT_EQ(reason, "it holds NUL bytes, which no text file does");
  EXPECT_EQ(TempDir::Read(garbled), nul);

  const std::string text = "[S]\r\nA=1\r\n";
  const fs::path plain = dir.Write("plain.ini", text);
  // Here the file is fine and the NUL comes with the value, in the middle of "v" and "A", so this
  // refusal has its own reason.
  EXPECT_FALSE(profile::WriteString(plain, "S", "K", "v" + nul + "A", reason));
  EXPECT_EQ(reason, "the value cannot be stored in an INI file");
  EXPECT_EQ(TempDir::Read(plain), text);
  // The setting that was there before must still be readable, which it would not be if the file
  // were now taken for UTF-16.
  EXPECT_EQ(profile::GetString(plain, "S", "A"), "1");
}

// The tests read this file and work on a copy in a temporary folder, so the source tree stays
// unchanged.
const std::string kSample = std::string(HALVIX_SOURCE_DIR) + "/res/config.ini";

// A made-up entry would let a real chip of that ID connect with a flash size
// nobody checked: the sample holds none live.
TEST(ProfileFile, SampleConfigHoldsNoLiveDeviceEntry) {
  TempDir dir;
  const std::string sample = TempDir::Read(kSample);
  const fs::path file = dir.Write("config.ini", sample);
  // Goes through all 4096 IDs from 0x01812000 to 0x01812FFF by the same section name a real lookup
  // would use; the ID is printed in hex when one is found.
  for (std::uint32_t id = 0x01812000; id <= 0x01812FFF; ++id)
    ASSERT_EQ(profile::GetString(file, DeviceSectionName(id), "FLASH_SIZE"), "") << std::hex << id;
  EXPECT_EQ(profile::GetString(file, "SYS", "CHECKSUM"), "0");
  // With kDefault as fallback this requires that the APROM key is absent, not merely empty.
  EXPECT_EQ(profile::GetString(file, "PATH", "APROM", kDefault), kDefault);

  // The remembered path goes right under its header; nothing else moves.
  ASSERT_TRUE(profile::WriteString(file, "PATH", "APROM", "/images/a.bin"));
  std::string expected = sample;
  // The searched text is 8 characters long, so the new line lands right behind the header. It
  // needs LF line ends and a line before [PATH] in the sample; if the header is not found, the
  // position wraps round to 7 and the comparison fails.
  expected.insert(expected.find("\n[PATH]\n") + 8, "APROM=/images/a.bin\n");
  EXPECT_EQ(TempDir::Read(file), expected);
}

// The example in the comments is a working entry once its ';' are removed.
TEST(ProfileFile, SampleConfigExampleWorksUncommented) {
  TempDir dir;
  std::string sample = TempDir::Read(kSample);
  for (const char* line : {"[0x01812000]", "FLASH_SIZE=", "RAM_SIZE=", "NAME_STRING="}) {
    const std::size_t at = sample.find(std::string("; ") + line);
    // Stops the test with the missing line's name; erasing at npos would throw instead.
    ASSERT_NE(at, std::string::npos) << line;
    // Removes just the "; " in front, two characters, so the line starts with its bracket or key.
    sample.erase(at, 2);
  }
  const fs::path file = dir.Write("config.ini", sample);
  const std::string device = DeviceSectionName(0x01812000);
  // Goes through ParseNumber, so the example may carry a unit behind the number and still pass.
  EXPECT_EQ(profile::ParseNumber(profile::GetString(file, device, "FLASH_SIZE")), 128u);
  EXPECT_NE(profile::GetString(file, device, "RAM_SIZE"), "");
}

TEST(ProfileFile, ParseNumber) {
  struct Case {
    const char* text;
    std::uint32_t value;
  };
  // Leading blanks and tabs are skipped, then digits are read up to the first other character:
  // "1x2" gives 1. A sign or a line feed in front is no digit and gives 0. Values wrap at 32 bits:
  // 4294967295 still fits, 4294967296 becomes 0 and 4294967297 becomes 1.
  for (const Case& c :
       {Case{"128", 128}, Case{"  128 KB", 128}, Case{"\t 7", 7}, Case{"1x2", 1}, Case{"", 0},
        Case{"abc", 0}, Case{"-1", 0}, Case{"+1", 0}, Case{"\n1", 0},
        Case{"4294967295", 4294967295u}, Case{"4294967296", 0}, Case{"4294967297", 1}})
    EXPECT_EQ(profile::ParseNumber(c.text), c.value) << '"' << c.text << '"';
}

}  // namespace
