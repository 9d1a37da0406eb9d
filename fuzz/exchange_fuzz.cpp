// Whatever a board answers, the worker must neither crash nor hang, and it
// must never end a transfer with a pass that the answers did not vouch for.
//
// The input is the board's side of the conversation. Byte 0 holds options
// (bit 0: the checksum option; bits 1-2: which image). Then one answer per
// read the worker issues, each:
//   control byte  bit 0: checksum field set to the last request's checksum
//                 bit 1: packet number set to the last request's number + 1
//                 bit 2: with bit 1, the last request's own number instead
//                 bit 4: no answer this time (the read waits and times out)
//                 bit 6: the board is gone from here on (every call fails)
//                 bit 7: a length byte follows (length = byte % 66)
//   16 bytes      the answer's first 16 packet bytes (checksum, number, data)
// When the input ends the board falls silent.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "image/ImageLoader.h"
#include "isp/ImageFit.h"
#include "isp/IspSession.h"
#include "link/Discovery.h"
#include "settings/DeviceTable.h"
#include "sim/SimBoard.h"

using namespace halvix;

namespace {

// One run's conversation: what the worker wrote and what the board said.
struct Conversation {
  struct Answer {
    HidReport report{};
    std::size_t length = kReportSize;
    std::size_t afterRequests = 0;  // requests written when it was handed out
  };

  std::mutex mutex;
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  std::size_t pos = 0;
  bool gone = false;
  std::vector<HidReport> requests;
  std::vector<Answer> answers;
};

class FuzzDevice final : public HidDevice {
 public:
  explicit FuzzDevice(std::shared_ptr<Conversation> talk) : m_talk(std::move(talk)) {}

  HidIo Write(const std::uint8_t* report, std::size_t length, int) override {
    std::lock_guard lock(m_talk->mutex);
    if (m_talk->gone) return HidIo{HidIo::Status::Failed, 0, 19};
    HidReport request{};
    std::memcpy(request.data(), report, std::min(length, request.size()));
    m_talk->requests.push_back(request);
    return HidIo{HidIo::Status::Done, length, 0};
  }

  HidIo Read(std::uint8_t* buffer, std::size_t capacity, int timeoutMs) override {
    std::unique_lock lock(m_talk->mutex);
    Conversation& t = *m_talk;
    if (t.gone) return HidIo{HidIo::Status::Failed, 0, 19};
    if (t.pos >= t.size) return Silence(lock, timeoutMs);
    const std::uint8_t control = t.data[t.pos++];
    std::size_t length = kReportSize;
    if ((control & 0x80) && t.pos < t.size) length = t.data[t.pos++] % (kReportSize + 1);
    HidReport answer{};
    const std::size_t payload = std::min<std::size_t>(16, t.size - t.pos);
    std::memcpy(&answer[1], t.data + t.pos, payload);
    t.pos += payload;
    if (control & 0x40) {
      t.gone = true;
      return HidIo{HidIo::Status::Failed, 0, 19};
    }
    if (control & 0x10) return Silence(lock, timeoutMs);
    if (!t.requests.empty()) {
      const HidReport& last = t.requests.back();
      if (control & 0x01) {
        const std::uint16_t sum = RequestChecksum(last);
        answer[1] = static_cast<std::uint8_t>(sum);
        answer[2] = static_cast<std::uint8_t>(sum >> 8);
      }
      if (control & 0x02)
        PutU32(answer, pkt::Number, GetU32(last, pkt::Number) + ((control & 0x04) ? 0 : 1));
    }
    t.answers.push_back({answer, length, t.requests.size()});
    std::memcpy(buffer, answer.data(), std::min(capacity, length));
    return HidIo{HidIo::Status::Done, std::min(capacity, length), 0};
  }

  void Cancel() override {}

 private:
  static HidIo Silence(std::unique_lock<std::mutex>& lock, int timeoutMs) {
    lock.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(timeoutMs, 1)));
    return HidIo{HidIo::Status::TimedOut, 0, 0};
  }

  std::shared_ptr<Conversation> m_talk;
};

class FuzzPort final : public HidPort {
 public:
  explicit FuzzPort(std::shared_ptr<Conversation> talk) : m_talk(std::move(talk)) {}
  std::vector<std::string> Enumerate() override { return {"/dev/hidraw-fuzz"}; }
  bool ReadAttributes(const std::string&, std::uint16_t& vendorId,
                      std::uint16_t& productId) override {
    vendorId = TargetVendorId;
    productId = TargetProductId;
    return true;
  }
  std::unique_ptr<HidDevice> Open(const std::string&) override {
    return std::make_unique<FuzzDevice>(m_talk);
  }

 private:
  std::shared_ptr<Conversation> m_talk;
};

// A scratch folder with the device table and the images, made once.
struct Workspace {
  Workspace() {
    std::random_device random;
    dir = std::filesystem::temp_directory_path() /
          ("halvix-fuzz-" + std::to_string(random()) + std::to_string(random()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "config.ini", std::ios::binary)
        << "[0x01812000]\r\nFLASH_SIZE=128\r\nRAM_SIZE=16\r\n"
           "[0x01812FFF]\r\nFLASH_SIZE=32\r\nRAM_SIZE=4\r\n";
    // No continuation, exactly one, a short last one, several.
    for (std::size_t size :
         {std::size_t{40}, std::size_t{104}, std::size_t{105}, std::size_t{300}}) {
      // A pattern simple enough to compute the seed inputs' checksums from.
      std::vector<std::uint8_t> bytes(size);
      for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + size);
      const auto path = dir / ("image" + std::to_string(size) + ".bin");
      std::ofstream(path, std::ios::binary)
          .write(reinterpret_cast<const char*>(bytes.data()),
                 static_cast<std::streamsize>(bytes.size()));
      images.push_back({path.string(), bytes});
    }
  }
  ~Workspace() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  struct Image {
    std::string path;
    std::vector<std::uint8_t> bytes;
  };
  std::filesystem::path dir;
  std::vector<Image> images;
};

// What the board must have said for a pass to be true: the requests the
// worker wrote, replayed on a board model, leave the image in its flash; the
// answer the window took for the flash checksum matched the image; and the
// size and checksum went out when the option was on.
void CheckPassWasEarned(Conversation& talk, const Workspace::Image& image, bool save) {
  SimBoard board{SimOptions{}};
  std::size_t getChecksum = talk.requests.size();
  bool setChecksum = false;
  for (std::size_t i = 0; i < talk.requests.size(); ++i) {
    const HidReport& request = talk.requests[i];
    board.Handle(request.data(), request.size());
    const std::uint32_t code = GetU32(request, pkt::Command);
    if (code == GetChecksum) getChecksum = i;
    if (code == SetChecksum && GetU32(request, pkt::Data) == image.bytes.size() &&
        GetU32(request, pkt::Data + 4) == ImageChecksum(image.bytes.data(), image.bytes.size()))
      setChecksum = true;
  }
  if (!std::equal(image.bytes.begin(), image.bytes.end(), board.Flash().begin())) std::abort();
  if (getChecksum == talk.requests.size()) std::abort();
  if (save != setChecksum) std::abort();

  // The first whole answer numbered for the checksum request is the one the
  // worker judged; anything short before it would have failed the transfer.
  const HidReport& request = talk.requests[getChecksum];
  const std::uint32_t expected = GetU32(request, pkt::Number) + 1;
  for (const auto& answer : talk.answers) {
    if (answer.afterRequests != getChecksum + 1) continue;
    if (answer.length < kReportSize) std::abort();
    if (GetU32(answer.report, pkt::Number) != expected) continue;
    if (GetU16(answer.report, pkt::AnswerChecksum) != RequestChecksum(request)) std::abort();
    if (GetU16(answer.report, pkt::Data) != ImageChecksum(image.bytes.data(), image.bytes.size()))
      std::abort();
    return;
  }
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Workspace workspace;
  if (size == 0) return 0;
  const bool save = data[0] & 1;
  const Workspace::Image& image = workspace.images[(data[0] >> 1) & 3];

  auto talk = std::make_shared<Conversation>();
  talk->data = data + 1;
  talk->size = size - 1;
  FuzzPort port(talk);
  NullTraceSink trace;
  const settings::ConfigFiles table = settings::OneConfigFile(workspace.dir / "config.ini");
  IspSession session(port, trace,
                     [&table](std::uint32_t id) { return ReadDeviceFlashSize(table, id); });
  LinkTiming timing;
  timing.writeMs = 1;
  timing.readMs = 1;
  timing.eraseReadMs = 1;
  timing.sliceMs = 1;
  timing.searchPauseMs = 1;
  timing.idlePauseMs = 1;
  timing.detectPauseMs = 0;
  session.SetTiming(timing);
  // Every step ends within its time limits: a run still going after this has
  // hung.
  const auto deadline = IspSession::Clock::now() + std::chrono::seconds(20);
  IspSession::Observer observer;
  observer.idle = [deadline] {
    if (IspSession::Clock::now() > deadline) std::abort();
  };
  observer.idleMs = 5;
  session.SetObserver(observer);

  Outcome outcome = Outcome::NoBoard;
  ChipProfile chip;
  if (session.Search(IspSession::Clock::now()).found && session.Connect(chip) == Outcome::Pass) {
    auto buffer = std::make_unique<ImageBuffer>();
    ImageSlot slot;
    if (!LoadImageFile(image.path, Region::Aprom, *buffer, slot, 0)) std::abort();
    // A chip whose layout cannot take the image is refused before a transfer.
    if (CheckImageFit(true, slot, chip.layout.apromSize, save) == ImageFit::Fits)
      outcome = session.Transfer(MakeImageSnapshot(*buffer, slot, save));
  }
  session.Close();

  if (outcome == Outcome::Pass) {
    std::lock_guard lock(talk->mutex);
    CheckPassWasEarned(*talk, image, save);
  }
  return 0;
}
