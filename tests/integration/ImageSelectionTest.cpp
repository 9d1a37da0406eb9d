// Open File, the Save option, what config.ini remembers, and reloading images
// changed on disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "WindowRig.h"
#include "ports/PathText.h"
#include "settings/ProfileFile.h"

using namespace halvix;

namespace {

std::string Config(const WindowRig& rig, const char* section, const char* key) {
  return profile::GetString(rig.dir.Path() / "config.ini", section, key);
}

void Touch(const std::filesystem::path& file, int secondsLater) {
  std::filesystem::last_write_time(
      file, std::filesystem::last_write_time(file) + std::chrono::seconds(secondsLater));
}

}  // namespace

TEST(ImageSelection, OpenFileLoadsShowsAndRemembersTheImage) {
  WindowRig rig;
  ASSERT_TRUE(rig.Connect());
  auto file = rig.dir.Write("four.bin", std::vector<std::uint8_t>{1, 2, 3, 4});
  rig.Choose(file);
  auto request = rig.host.LastFileDialog();
  ASSERT_TRUE(request);
  EXPECT_EQ(request->defaultExtension, "R18");
  EXPECT_EQ(request->initialName, "Ostrel.R18");
  EXPECT_EQ(request->initialDir, (rig.dir.Path() / "").string());
  ASSERT_EQ(request->filters.size(), 2u);
  EXPECT_EQ(request->filters[0].second, "*.R18");
  EXPECT_EQ(rig.host.GetText(ctl::FileName), file.string());
  EXPECT_EQ(rig.host.GetText(ctl::FileSize), "4 Bytes");
  EXPECT_EQ(rig.host.GetText(ctl::Checksum), "0x000A");
  EXPECT_TRUE(rig.host.IsEnabled(ctl::Start));
  EXPECT_EQ(Config(rig, "PATH", "APROM"), file.string());
  // The device table the file also holds is untouched.
  EXPECT_EQ(Config(rig, "0x01812000", "FLASH_SIZE"), "128");

  // Cancelling changes nothing.
  rig.host.SetFileDialogAnswer(std::nullopt);
  rig.dlg->OnOpenFile();
  EXPECT_EQ(rig.host.GetText(ctl::FileName), file.string());

  // The remembered image comes back at the next connection.
  WindowRig next("erase-ms=5,latency-ms=0", true, "");
  next.dir.Write("config.ini", TempDir::Read(rig.dir.Path() / "config.ini"));
  ASSERT_TRUE(next.Connect());
  EXPECT_EQ(next.dlg->State().apromPath, file.string());
  EXPECT_EQ(next.host.GetText(ctl::FileSize), "4 Bytes");
}

// Names outside ASCII, and on Windows outside the code page too: the program's
// folder still finds its config.ini, the image loads, and the choice is
// remembered there.
TEST(ImageSelection, NamesBeyondAsciiLoadAndAreRemembered) {
  WindowRig rig;
  const std::filesystem::path folder = PathFromUtf8("Папка é");
  rig.dir.Write(folder / "config.ini", kDeviceTable);
  rig.dlg->OnInitDialog(rig.dir.Path() / folder / "halvix");
  ASSERT_TRUE(rig.Connect());
  const auto file =
      rig.dir.Write(folder / PathFromUtf8("Жук.bin"), std::vector<std::uint8_t>{1, 2});
  rig.Choose(file);
  EXPECT_EQ(rig.host.GetText(ctl::FileSize), "2 Bytes");
  EXPECT_EQ(profile::GetString(rig.dir.Path() / folder / "config.ini", "PATH", "APROM"),
            Utf8FromPath(file));
  EXPECT_EQ(rig.Flash(), "PASS");
}

TEST(ImageSelection, SaveOptionReservesEightBytesAndIsRemembered) {
  WindowRig rig("flash-kb=64,erase-ms=5,latency-ms=0,id=0x01812100");
  ASSERT_TRUE(rig.Connect());
  ASSERT_EQ(rig.dlg->State().apromSize, 0x10000u);
  rig.Choose(rig.dir.Write("image.bin", PatternImage(0x10000 - 4)));
  EXPECT_FALSE(rig.dlg->ApromTooBig());
  EXPECT_NE(rig.host.GetText(ctl::Checksum), "");

  rig.host.SetCheck(ctl::SaveCheck, true);
  rig.dlg->OnSaveChecksum();
  EXPECT_EQ(Config(rig, "SYS", "CHECKSUM"), "1");
  EXPECT_TRUE(rig.dlg->ApromTooBig());
  EXPECT_EQ(rig.host.GetText(ctl::Checksum), "");

  rig.host.SetCheck(ctl::SaveCheck, false);
  rig.dlg->OnSaveChecksum();
  EXPECT_EQ(Config(rig, "SYS", "CHECKSUM"), "0");
  EXPECT_FALSE(rig.dlg->ApromTooBig());
}

namespace {

// Intel HEX data records of 16 bytes (the last one shorter) holding `size`
// bytes from `address`, then the end-of-file record.
std::string HexImage(std::uint32_t address, std::uint32_t size) {
  std::string text;
  for (std::uint32_t at = address; at < address + size; at += 16) {
    const std::uint32_t count = std::min<std::uint32_t>(16, address + size - at);
    unsigned sum = count + (at >> 8) + (at & 0xFF);
    char field[16];
    std::snprintf(field, sizeof field, ":%02X%04X00", count, at & 0xFFFF);
    text += field;
    for (std::uint32_t i = 0; i < count; ++i) {
      std::snprintf(field, sizeof field, "%02X", i);
      text += field;
      sum += i;
    }
    std::snprintf(field, sizeof field, "%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
    text += field;
  }
  return text + ":00000001FF\n";
}

// An image and a chip whose APROM it may or may not fit. The file size and
// checksum boxes tell the operator what Start will do with it.
struct FitCase {
  const char* name;
  const char* board;
  const char* table;
  bool save;
  const char* file;
  std::string content;
  const char* startBox;  // null: the image fits
};

class ImageSelectionFit : public testing::TestWithParam<FitCase> {};

}  // namespace

TEST_P(ImageSelectionFit, TheBoxesSayWhatStartWillDo) {
  const FitCase& c = GetParam();
  WindowRig rig(c.board, true, c.table);
  ASSERT_TRUE(rig.Connect());
  rig.host.SetCheck(ctl::SaveCheck, c.save);
  rig.dlg->OnSaveChecksum();
  rig.Choose(rig.dir.Write(c.file, c.content));
  rig.host.ClearHistory();
  ASSERT_NE(rig.dlg->State().images[Region::Aprom].size, 0u);
  EXPECT_EQ(rig.dlg->ApromTooBig(), c.startBox != nullptr);
  EXPECT_EQ(rig.host.GetText(ctl::Checksum).empty(), c.startBox != nullptr);
  if (!c.startBox) return;
  rig.dlg->OnStart();
  const auto boxes = rig.host.Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, c.startBox);
  EXPECT_FALSE(rig.dlg->State().busy);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ImageSelectionFit,
    testing::Values(
        FitCase{"FillsTheApromLessTheReserve", "erase-ms=5,latency-ms=0", kDeviceTable, true,
                "image.bin", std::string(0x20000 - 8, '\x5A'), nullptr},
        FitCase{"RunsIntoTheReserve", "erase-ms=5,latency-ms=0", kDeviceTable, true, "image.bin",
                std::string(0x20000 - 7, '\x5A'), "APROM size is too big!"},
        // No room for the 8 bytes, so none for an image either: the reserve
        // must not wrap round into a huge APROM.
        FitCase{"ApromSmallerThanTheReserve", "flash-kb=0,erase-ms=5,latency-ms=0",
                "[0x01812000]\r\nFLASH_SIZE=0\r\nRAM_SIZE=16\r\n", true, "image.bin",
                std::string(4, '\x5A'), "APROM size is too big!"},
        // Small enough, but placed so high that it would run past the APROM.
        FitCase{"HexRunningPastTheEnd", "config0=0xFFFFFFFE,config1=0x200,erase-ms=5,latency-ms=0",
                kDeviceTable, false, "image.hex", HexImage(0x100, 0x101),
                "APROM buffer extends past max available address!"},
        FitCase{"HexEndingAtTheEnd", "config0=0xFFFFFFFE,config1=0x200,erase-ms=5,latency-ms=0",
                kDeviceTable, false, "image.hex", HexImage(0x100, 0x100), nullptr}),
    [](const testing::TestParamInfo<FitCase>& p) { return std::string(p.param.name); });

TEST(ImageSelection, ActivationReloadsChangedImagesOnlyFromTheKeyboard) {
  WindowRig rig;
  ASSERT_TRUE(rig.Connect());
  auto file = rig.dir.Write("image.bin", std::vector<std::uint8_t>{1, 2, 3, 4});
  auto data = rig.dir.Write("data.bin", std::vector<std::uint8_t>{9});
  rig.Choose(file);

  rig.dir.Write("image.bin", std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6});
  Touch(file, 5);
  rig.dlg->OnActivate(Activation::ClickActive);  // a click into the window does not reload
  EXPECT_EQ(rig.host.GetText(ctl::FileSize), "4 Bytes");
  rig.dlg->OnActivate(Activation::Active);
  EXPECT_EQ(rig.host.GetText(ctl::FileSize), "6 Bytes");
  EXPECT_EQ(rig.host.GetText(ctl::Checksum), "0x0015");

  // With data.bin gone, the first activation pauses the checks until the next load.
  std::filesystem::remove(data);
  rig.dlg->OnActivate(Activation::Active);
  rig.dir.Write("image.bin", std::vector<std::uint8_t>{7});
  Touch(file, 10);
  rig.dlg->OnActivate(Activation::Active);
  EXPECT_EQ(rig.host.GetText(ctl::FileSize), "6 Bytes");
  rig.Choose(file);
  EXPECT_EQ(rig.host.GetText(ctl::FileSize), "1 Bytes");
}

TEST(ImageSelection, ImageLargerThanTheApromTurnsTheSizeBoxRed) {
  WindowRig rig("flash-kb=64,erase-ms=5,latency-ms=0,id=0x01812100");
  ASSERT_TRUE(rig.Connect());
  ASSERT_EQ(rig.dlg->State().apromSize, 0x10000u);
  rig.Choose(rig.dir.Write("big.bin", PatternImage(0x10001)));
  EXPECT_TRUE(rig.host.Boxes().empty());
  EXPECT_TRUE(rig.dlg->ApromTooBig());
  EXPECT_EQ(rig.host.GetText(ctl::FileSize), "65537 Bytes");
  EXPECT_EQ(rig.host.GetText(ctl::Checksum), "");
  rig.Choose(rig.dir.Write("zeros.bin", std::vector<std::uint8_t>(16, 0)));
  EXPECT_FALSE(rig.dlg->ApromTooBig());
  EXPECT_EQ(rig.host.GetText(ctl::Checksum), "");  // a zero checksum shows as nothing
}

namespace {

// An image file that must not load, and the one box the window raises for it.
struct FailingImage {
  const char* name;
  const char* file;
  std::string content;
  const char* box;           // null: the labels alone show it
  std::uintmax_t padTo = 0;  // grows the file (sparse) to this size
  friend void PrintTo(const FailingImage& c, std::ostream* os) { *os << c.name; }
};

class ImageSelectionFailedLoad : public testing::TestWithParam<FailingImage> {};

}  // namespace

// A load that fails leaves nothing to send: the labels read as for no image,
// and Start refuses as for a missing file, even right after a good image.
TEST_P(ImageSelectionFailedLoad, LeavesNothingToSend) {
  const FailingImage& c = GetParam();
  WindowRig rig;
  ASSERT_TRUE(rig.Connect());
  rig.Choose(rig.dir.Write("good.bin", std::vector<std::uint8_t>{1, 2, 3, 4}));
  ASSERT_EQ(rig.host.GetText(ctl::FileSize), "4 Bytes");
  const auto file = rig.dir.Write(c.file, c.content);
  if (c.padTo != 0) std::filesystem::resize_file(file, c.padTo);
  rig.host.ClearHistory();

  rig.Choose(file);
  auto boxes = rig.host.Boxes();
  if (c.box) {
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, c.box);
    EXPECT_EQ(boxes[0].caption, "Error");
  } else {
    EXPECT_TRUE(boxes.empty());
  }
  EXPECT_EQ(rig.host.GetText(ctl::FileName), file.string());
  EXPECT_EQ(rig.host.GetText(ctl::FileSize), "0 Bytes");
  EXPECT_EQ(rig.host.GetText(ctl::Checksum), "");
  EXPECT_FALSE(rig.dlg->ApromTooBig());

  const auto requests = rig.Requests().size();
  rig.dlg->OnStart();
  boxes = rig.host.Boxes();
  ASSERT_FALSE(boxes.empty());
  EXPECT_EQ(boxes.back().text, "No APROM file!");
  EXPECT_FALSE(rig.dlg->State().busy);
  EXPECT_EQ(rig.host.GetText(ctl::Result), "");
  EXPECT_EQ(rig.Requests().size(), requests);
  EXPECT_EQ(rig.sim->CountOf(UpdateAprom), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ImageSelectionFailedLoad,
    testing::Values(
        // Cut at a line end: every record read is sound, the end-of-file
        // record is missing.
        FailingImage{"HexWithoutEndOfFile", "cut.hex",
                     ":10000000000102030405060708090A0B0C0D0E0F78\n"
                     ":10001000101112131415161718191A1B1C1D1E1F68\n",
                     "No end of file record!"},
        // A span over 128 KB is too big, also when the end-of-file record is
        // missing too.
        FailingImage{"HexSpanOverTheWindowWithoutEndOfFile", "wide.hex",
                     ":0100000001FE\n:020000040002F8\n:0100000002FD\n", "File size is too big"},
        // Lines ended by a CR alone read as one line that is no record: not
        // loaded, and no claim that the end-of-file record is missing.
        FailingImage{"HexWithCrOnlyLineEnds", "cr.hex", ":0100000001FE\r:00000001FF\r", nullptr},
        FailingImage{"HexFirstRecordChecksumWrong", "sum.hex",
                     ":10000000000102030405060708090A0B0C0D0E0F79\n"
                     ":10001000101112131415161718191A1B1C1D1E1F68\n:00000001FF\n",
                     "Check sum error!"},
        FailingImage{"HexBadRecord", "bad.hex", ":0100000001FE\n:01000100zzFE\n:00000001FF\n",
                     nullptr},
        FailingImage{"HexFileOfOneEndlessLine", "endless.hex", ":", "File size is too big",
                     std::uintmax_t{1} << 30},
        FailingImage{"RawTooBig", "big.bin", std::string(0x20001, '\x01'), "File size is too big"}),
    [](const testing::TestParamInfo<FailingImage>& p) { return std::string(p.param.name); });

// Right after start-up the file name box names the program's folder, and
// Start takes that as the image path. A folder is no image file: the next
// activation must pause the reload checks as for a missing file, not load
// the folder.
TEST(ImageSelection, ActivationTreatsAFolderAsMissing) {
  WindowRig rig;
  const auto data = rig.dir.Write("data.bin", std::vector<std::uint8_t>{9});
  rig.dir.Write("code.bin", std::vector<std::uint8_t>{1, 2, 3});
  ASSERT_TRUE(rig.Connect());
  ASSERT_EQ(rig.host.GetText(ctl::FileSize), "3 Bytes");
  const std::string folder = rig.host.GetText(ctl::FileName);
  ASSERT_TRUE(std::filesystem::is_directory(folder));

  rig.dlg->OnStart();
  ASSERT_EQ(rig.host.Boxes().back().text, "No APROM file!");
  rig.dlg->OnActivate(Activation::Active);
  EXPECT_EQ(rig.host.GetText(ctl::FileSize), "3 Bytes");
  EXPECT_EQ(rig.dlg->State().images[Region::Aprom].size, 3u);

  // Paused: a changed data.bin is not picked up until the next load.
  rig.dir.Write("data.bin", std::vector<std::uint8_t>{9, 9});
  Touch(data, 5);
  rig.dlg->OnActivate(Activation::Active);
  EXPECT_EQ(rig.dlg->State().images[Region::DataFlash].size, 1u);
}

namespace {

// Pulls the board out and plugs it back in, as the device notifications tell.
bool Replug(WindowRig& rig) {
  const std::string path = rig.dlg->State().devicePath;
  rig.sim->Unplug();
  rig.dlg->OnDeviceChange(DeviceWatcher::Event::Removal, path);
  rig.sim->Plug();
  rig.dlg->OnDeviceChange(DeviceWatcher::Event::Arrival, path);
  return rig.Connected();
}

}  // namespace

// Two windows at one bench share one config.ini. What the other window
// remembered later must not replace this window's own choice at a replug: the
// file name box would show one image while Start sends the other.
TEST(ImageSelection, ReplugKeepsThisWindowsChoiceOverAnotherWindowsLaterOne) {
  WindowRig first;
  WindowRig second;
  second.dlg->SetConfigPath(first.dir.Path() / "config.ini");
  ASSERT_TRUE(first.Connect());
  ASSERT_TRUE(second.Connect());
  const auto mine = first.dir.Write("mine.bin", PatternImage(300, 1));
  const auto theirs = second.dir.Write("theirs.bin", PatternImage(500, 2));
  first.Choose(mine);
  second.Choose(theirs);
  ASSERT_EQ(Config(first, "PATH", "APROM"), theirs.string());

  ASSERT_TRUE(Replug(first));
  EXPECT_EQ(first.dlg->State().apromPath, mine.string());
  EXPECT_EQ(first.host.GetText(ctl::FileName), mine.string());
  EXPECT_EQ(first.host.GetText(ctl::FileSize), "300 Bytes");
  ASSERT_EQ(first.Flash(), "PASS");
  const auto flash = first.sim->Flash();
  const auto expected = PatternImage(300, 1);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), flash.begin()));
}

// A window that has chosen nothing yet still takes the remembered image.
TEST(ImageSelection, WithoutAChoiceAReplugTakesTheRememberedImage) {
  WindowRig rig;
  ASSERT_TRUE(rig.Connect());
  const auto other = rig.dir.Write("other.bin", PatternImage(200));
  ASSERT_TRUE(profile::WriteString(rig.dir.Path() / "config.ini", "PATH", "APROM", other.string()));
  ASSERT_TRUE(Replug(rig));
  EXPECT_EQ(rig.dlg->State().apromPath, other.string());
}

// A settings write that fails is shown once per run, naming the file and the
// reason; the choice still holds for the run.
TEST(ImageSelection, FailedSettingsWriteIsShownOncePerRun) {
  WindowRig rig;
  ASSERT_TRUE(rig.Connect());
  // Something that is not ours sits where the new content would go first.
  rig.dir.Write("config.ini.tmp/keep", "x");
  const std::size_t boxesBefore = rig.host.Boxes().size();
  const auto file = rig.dir.Write("four.bin", std::vector<std::uint8_t>{1, 2, 3, 4});
  rig.Choose(file);
  rig.host.SetCheck(ctl::SaveCheck, true);
  rig.dlg->OnSaveChecksum();
  rig.Choose(file);
  const auto boxes = rig.host.Boxes();
  ASSERT_EQ(boxes.size(), boxesBefore + 1);
  EXPECT_EQ(boxes.back().caption, "Error");
  const std::string config = (rig.dir.Path() / "config.ini").string();
  EXPECT_NE(boxes.back().text.find(config), std::string::npos) << boxes.back().text;
  EXPECT_NE(boxes.back().text.find("config.ini.tmp is in the way"), std::string::npos)
      << boxes.back().text;
  EXPECT_EQ(rig.dlg->State().apromPath, file.string());
  EXPECT_EQ(rig.dlg->State().checksumReserve, 8);
}

// A config.ini with a second name (a hard link) is one file: a new file
// renamed over one name would leave the other with the old settings. The
// setting is not written, and the box says why.
TEST(ImageSelection, ConfigWithASecondNameIsNotSplitAndTheBoxSaysWhy) {
  WindowRig rig;
  const auto config = rig.dir.Path() / "config.ini";
  const auto other = rig.dir.Path() / "bench.ini";
  std::error_code ec;
  std::filesystem::create_hard_link(config, other, ec);
  if (ec) GTEST_SKIP() << "no hard links here: " << ec.message();
  const std::string before = TempDir::Read(config);
  ASSERT_TRUE(rig.Connect());
  rig.Choose(rig.dir.Write("four.bin", std::vector<std::uint8_t>{1, 2, 3, 4}));
  const auto boxes = rig.host.Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text.rfind("Cannot save the settings in " + config.string() + ": ", 0), 0u)
      << boxes[0].text;
  EXPECT_NE(boxes[0].text.find("hard link"), std::string::npos) << boxes[0].text;
  EXPECT_EQ(TempDir::Read(config), before);
  EXPECT_TRUE(std::filesystem::equivalent(config, other));
}

// An installation the user cannot write: the device table comes from beside
// the program, the remembered settings go to the user's own file, and the
// next run finds them there.
TEST(ImageSelection, SettingsOfAnUnwritableInstallationLiveInTheUsersFolder) {
  TempDir home;
  WindowRig rig("erase-ms=5,latency-ms=0", true,
                std::string(kDeviceTable) + "[SYS]\r\nCHECKSUM=0\r\n");
  settings::ConfigFiles files;
  files.settings = home.Path() / ".config" / "halvix" / "config.ini";
  files.shared = rig.dir.Path() / "config.ini";
  files.createFolder = true;
  const std::string shared = TempDir::Read(files.shared);
  rig.dlg->SetConfigFiles(files);
  ASSERT_TRUE(rig.Connect());
  const auto file = home.Write("image.bin", PatternImage(64));
  rig.Choose(file);
  rig.host.SetCheck(ctl::SaveCheck, true);
  rig.dlg->OnSaveChecksum();
  EXPECT_TRUE(rig.host.Boxes().empty());
  EXPECT_EQ(TempDir::Read(files.shared), shared);
  EXPECT_EQ(profile::GetString(files.settings, "PATH", "APROM"), file.string());

  WindowRig next("erase-ms=5,latency-ms=0", true, "");
  next.dlg->SetConfigFiles(files);
  ASSERT_TRUE(next.Connect());
  EXPECT_EQ(next.dlg->State().apromPath, file.string());
  EXPECT_EQ(next.dlg->State().checksumReserve, 8);
}
