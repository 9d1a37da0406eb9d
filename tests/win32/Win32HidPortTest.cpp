// The Windows HID adapter's overlapped reads and writes, time limits and
// cancelling, against a named pipe standing in for a device (no HID device
// exists under wine), and the whole protocol over it to a PASS.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "PipeBoard.h"
#include "TempDir.h"
#include "platform/headless/HeadlessDialogHost.h"
#include "platform/win32/Win32HidPort.h"
#include "platform/win32/WinApi.h"
#include "ports/TraceSink.h"
#include "ui/ControlIds.h"
#include "ui/HalvixDlg.h"

using namespace halvix;

namespace {

using Clock = std::chrono::steady_clock;

// Rounds down to whole milliseconds, so 299.9 ms counts as 299. The lower bounds in the tests
// therefore sit 10 ms under the limit they ask for.
int MsSince(Clock::time_point start) {
  return static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// Byte 0 is the report ID, and zero stands for a device without numbered reports. It is written
// unconditionally, so length must be at least 1.
std::vector<std::uint8_t> Report(std::uint8_t fill, std::size_t length = 65) {
  std::vector<std::uint8_t> report(length, fill);
  report[0] = 0;
  return report;
}

class PipeDevice : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_pipe.Valid());
    m_device = std::make_unique<Win32HidDevice>(m_pipe.TakeNear(), 65, 65);
  }
  HidIo Read(int timeoutMs) { return m_device->Read(m_buffer.data(), m_buffer.size(), timeoutMs); }

  PipeEnds m_pipe;
  std::unique_ptr<Win32HidDevice> m_device;
  std::array<std::uint8_t, 65> m_buffer{};
};

TEST_F(PipeDevice, WritesAndReadsWholeReports) {
  const auto request = Report(0x11);
  const HidIo written = m_device->Write(request.data(), request.size(), 1000);
  ASSERT_EQ(written.status, HidIo::Status::Done);
  EXPECT_EQ(written.bytes, 65u);
  // Comparing the whole vector covers the length and the leading zero byte as well as the fill.
  EXPECT_EQ(m_pipe.Receive(1000), request);

  ASSERT_TRUE(m_pipe.Send(Report(0x22)));
  const HidIo read = Read(1000);
  ASSERT_EQ(read.status, HidIo::Status::Done);
  ASSERT_EQ(read.bytes, 65u);
  // The last of the 65 bytes: the buffer starts zeroed, so a report cut short would leave 0 here.
  EXPECT_EQ(m_buffer[64], 0x22);
}

TEST_F(PipeDevice, ShortReportStaysShort) {
  // One byte less than the buffer holds. The read has to finish with 64 bytes instead of waiting
  // for a 65th.
  ASSERT_TRUE(m_pipe.Send(Report(0x33, 64)));
  const HidIo read = Read(1000);
  ASSERT_EQ(read.status, HidIo::Status::Done);
  EXPECT_EQ(read.bytes, 64u);
}

TEST_F(PipeDevice, SilenceEndsAtTheTimeLimitAndALateReportIsStillRead) {
  const auto start = Clock::now();
  EXPECT_EQ(Read(300).status, HidIo::Status::TimedOut);
  const int waited = MsSince(start);
  EXPECT_GE(waited, 290);
  EXPECT_LT(waited, 3000);

  // The read left outstanding takes the report that comes later.
  ASSERT_TRUE(m_pipe.Send(Report(0x44)));
  const HidIo read = Read(1000);
  ASSERT_EQ(read.status, HidIo::Status::Done);
  // Byte 1 is checked because byte 0 is zero in every Report and would match an untouched buffer.
  EXPECT_EQ(m_buffer[1], 0x44);
}

TEST_F(PipeDevice, CancelEndsAWaitingReadAndTheNextReadWorks) {
  std::thread canceller([&] {
    // Gives the main thread time to be waiting inside Read when the cancel arrives.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    m_device->Cancel();
  });
  const auto start = Clock::now();
  const HidIo cancelled = Read(20000);
  // Joined before any ASSERT can leave the test: destroying a thread that is still joinable ends
  // the whole process.
  canceller.join();
  // A cancelled read reports the same status as one that ran out of time. Only the elapsed time
  // tells them apart: under 5 s against a limit of 20 s.
  EXPECT_EQ(cancelled.status, HidIo::Status::TimedOut);
  EXPECT_LT(MsSince(start), 5000);

  ASSERT_TRUE(m_pipe.Send(Report(0x55)));
  const HidIo read = Read(1000);
  ASSERT_EQ(read.status, HidIo::Status::Done);
  EXPECT_EQ(m_buffer[1], 0x55);
}

TEST_F(PipeDevice, ACancelBeforeTheCallSpoilsNothing) {
  // No read is waiting at this point, so there is nothing for the cancel to end.
  m_device->Cancel();
  ASSERT_TRUE(m_pipe.Send(Report(0x66)));
  EXPECT_EQ(Read(1000).status, HidIo::Status::Done);
  const auto start = Clock::now();
  EXPECT_EQ(Read(200).status, HidIo::Status::TimedOut);
  EXPECT_GE(MsSince(start), 190);  // a stale cancel does not cut the wait short
}

TEST_F(PipeDevice, FarEndGoneFailsAsGone) {
  // From here on both directions must report the loss, the read first and then the write.
  m_pipe.CloseFar();
  const HidIo read = Read(1000);
  EXPECT_EQ(read.status, HidIo::Status::Failed);
  EXPECT_TRUE(read.gone) << read.error;
  const auto request = Report(0x77);
  const HidIo written = m_device->Write(request.data(), request.size(), 1000);
  EXPECT_EQ(written.status, HidIo::Status::Failed);
  EXPECT_TRUE(written.gone) << written.error;
}

struct OutputLengthCase {
  const char* what;          // also the case's name
  std::size_t length;        // the report the link writes
  std::size_t deviceLength;  // the device's output report length, 0: not said
  std::size_t written;       // what goes to the device, 0: refused
};

class OutputWriteLengthTest : public testing::TestWithParam<OutputLengthCase> {};

TEST_P(OutputWriteLengthTest, GoesOutAtTheDevicesLengthOrNotAtAll) {
  const OutputLengthCase& c = GetParam();
  EXPECT_EQ(OutputWriteLength(c.length, c.deviceLength), c.written);
}

INSTANTIATE_TEST_SUITE_P(Cases, OutputWriteLengthTest,
                         testing::Values(OutputLengthCase{"TheBoardsOwnLength", 65, 65, 65},
                                         OutputLengthCase{"DeviceSaysNothing", 65, 0, 65},
                                         OutputLengthCase{"LongerReportsArePadded", 65, 129, 129},
                                         OutputLengthCase{"ShortDeviceIsRefused", 65, 64, 0},
                                         OutputLengthCase{"ReportIdOnlyDevice", 65, 1, 0}),
                         [](const testing::TestParamInfo<OutputLengthCase>& p) {
                           return std::string(p.param.what);
                         });

// What the device gets is exactly one report of its own length: the link's
// bytes, then zeros; the caller hears of its own bytes only.
TEST(PipeDeviceWrite, PadsAReportToTheDevicesOutputLength) {
  PipeEnds pipe;
  ASSERT_TRUE(pipe.Valid());
  Win32HidDevice device(pipe.TakeNear(), 65, 129);
  const auto request = Report(0x21);
  const HidIo written = device.Write(request.data(), request.size(), 1000);
  ASSERT_EQ(written.status, HidIo::Status::Done);
  EXPECT_EQ(written.bytes, 65u);
  auto expected = request;
  expected.resize(129, 0);
  EXPECT_EQ(pipe.Receive(1000), expected);
}

TEST(PipeDeviceWrite, RefusesAReportTheDeviceCannotHold) {
  PipeEnds pipe;
  ASSERT_TRUE(pipe.Valid());
  Win32HidDevice device(pipe.TakeNear(), 65, 64);
  const auto request = Report(0x31);
  const HidIo written = device.Write(request.data(), request.size(), 1000);
  EXPECT_EQ(written.status, HidIo::Status::Failed);
  EXPECT_EQ(written.error, ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(written.gone);
  EXPECT_TRUE(pipe.Receive(200).empty());
}

TEST(PipeDeviceWrite, AWriteNobodyTakesEndsAtTheTimeLimit) {
  PipeEnds pipe(/*farInBuffer=*/0);
  ASSERT_TRUE(pipe.Valid());
  Win32HidDevice device(pipe.TakeNear(), 65, 65);
  const auto request = Report(0x12);
  // Fill what the system buffers anyway, until a write has to wait.
  HidIo written;
  const auto start = Clock::now();
  int writes = 0;
  do {
    written = device.Write(request.data(), request.size(), 200);
  } while (written.status == HidIo::Status::Done && ++writes < 2000);
  if (written.status == HidIo::Status::Done)
    GTEST_SKIP() << "this system never makes a pipe write wait";
  EXPECT_EQ(written.status, HidIo::Status::TimedOut);
  EXPECT_LT(MsSince(start), 10000);
  // Only the write was called off: the device still reads.
  ASSERT_TRUE(pipe.Send(Report(0x34)));
  std::array<std::uint8_t, 65> buffer{};
  EXPECT_EQ(device.Read(buffer.data(), buffer.size(), 1000).status, HidIo::Status::Done);
}

// Enumeration and attributes work on what the system has (under wine: its
// virtual mouse and keyboard), and none of it is taken for the board.
TEST(Win32HidPort, EnumeratesWhatIsThereAndFindsNoBoard) {
  Win32HidPort port;
  for (const std::string& path : port.Enumerate()) {
    std::uint16_t vendor = 0, product = 0;
    // A device that does not give its attributes is passed over, not counted as a failure.
    if (!port.ReadAttributes(path, vendor, product)) continue;
    EXPECT_FALSE(vendor == HALVIX_VENDOR_ID && product == HALVIX_PRODUCT_ID) << path;
    port.Details(path);  // whatever the system tells of it, or nothing
  }
  const HidDeviceDetails none = port.Details("\\\\?\\hid#no_such_device#0");
  EXPECT_TRUE(none.location.empty() && none.serial.empty());
  std::uint16_t vendor = 0, product = 0;
  EXPECT_FALSE(port.ReadAttributes("\\\\?\\hid#no_such_device#0", vendor, product));
  EXPECT_EQ(port.Open("\\\\?\\hid#no_such_device#0"), nullptr);
  // The error text has to name the path that could not be opened.
  EXPECT_NE(port.LastOpenError().find("no_such_device"), std::string::npos);
}

// A port with one board behind a pipe: every exchange of the protocol runs
// through the adapter's overlapped I/O.
class PipeBoardPort final : public HidPort {
 public:
  explicit PipeBoardPort(const SimOptions& options) : m_options(options) {}
  std::vector<std::string> Enumerate() override { return {"\\\\?\\hid#pipe_board#1"}; }
  bool ReadAttributes(const std::string&, std::uint16_t& vendorId,
                      std::uint16_t& productId) override {
    vendorId = HALVIX_VENDOR_ID;
    productId = HALVIX_PRODUCT_ID;
    return true;
  }
  std::unique_ptr<HidDevice> Open(const std::string&) override {
    std::lock_guard lock(m_mutex);
    m_board = std::make_unique<PipeBoard>(m_options);
    return std::make_unique<Win32HidDevice>(m_board->TakeNear(), 65, 65);
  }
  std::vector<std::uint8_t> Flash() {
    std::lock_guard lock(m_mutex);
    return m_board ? m_board->Flash() : std::vector<std::uint8_t>();
  }

 private:
  SimOptions m_options;
  std::mutex m_mutex;
  std::unique_ptr<PipeBoard> m_board;
};

TEST(PipeBoardPort, ConnectsAndFlashesToPass) {
  SimOptions options;
  options.eraseMs = 5;
  options.latencyMs = 0;
  PipeBoardPort port(options);
  TempDir dir;
  dir.Write("config.ini", "[0x01812000]\r\nFLASH_SIZE=128\r\nRAM_SIZE=16\r\n");
  std::vector<std::uint8_t> image(3000);
  // The low byte of i * 7 runs through all 256 values before it repeats (byte 37 is 259, stored as
  // 3), so misplaced data shows up where a constant fill would hide it.
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 7);
  const auto file = dir.Write("image.bin", image);

  HeadlessDialogHost host;
  NullTraceSink trace;
  // Made after the host, port and trace it is given, and so destroyed before them.
  auto dlg = std::make_unique<CHalvixDlg>(host, port, trace);
  dlg->OnInitDialog(dir.Path() / "halvix.exe");
  dlg->OnFirstShow(nullptr);
  // Nothing else runs the work posted to the host here, so each turn runs it before testing the
  // condition. Gives up with false after 30 s.
  const auto waitFor = [&](const std::function<bool()>& done) {
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < deadline) {
      host.RunPosted();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  };
  ASSERT_TRUE(waitFor([&] { return dlg->State().connected && !dlg->State().busy; }));
  host.SetFileDialogAnswer(file.string());
  dlg->OnOpenFile();
  dlg->OnStart();
  // Either result ends the wait, so a failed run shows at the next check and not after 30 s.
  ASSERT_TRUE(waitFor([&] {
    const std::string result = host.GetText(ctl::Result);
    return !dlg->State().busy && (result == "PASS" || result == "Fail");
  }));
  EXPECT_EQ(host.GetText(ctl::Result), "PASS");
  const auto flash = port.Flash();
  // Must hold before the comparison below, which reads image.size() bytes from the flash.
  ASSERT_GE(flash.size(), image.size());
  EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
  dlg->StopWorker();
}

}  // namespace
