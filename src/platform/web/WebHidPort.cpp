/*
 * Carries the core's HID calls over to the page's script, naming a device by the small number
 * parsed out of its path. Listing, opening, writing and waiting for input are awaited with a
 * web::Suspension held around the call; the other script calls return at once. An open device
 * keeps nothing but its number: its input stays in the script until Read takes it, and the
 * script's result codes become HidIo values in one function.
 */
#include "platform/web/WebHidPort.h"

#include <emscripten.h>

#include <cstdlib>
#include <cstring>

#include "platform/web/WebAsync.h"

// The script's side: Module.halvixHid in halvix-pre.js. Results of the
// waiting calls: 0 done, 1 timed out, 2 failed, 3 the device is gone.

// clang-format off
EM_JS(int, halvix_hid_available, (), { return Module.halvixHid.available() ? 1 : 0; });
// The text is allocated on the heap here, so the caller owns it and must free it. The extra byte
// is for the terminator, which lengthBytesUTF8 does not count.
EM_ASYNC_JS(char*, halvix_hid_list, (), {
  const text = await Module.halvixHid.list();
  const size = lengthBytesUTF8(text) + 1;
  const out = _malloc(size);
  stringToUTF8(text, out, size);
  return out;
});
EM_JS(int, halvix_hid_ids, (int id), { return Module.halvixHid.ids(id); });
EM_ASYNC_JS(int, halvix_hid_open, (int id), { return await Module.halvixHid.open(id); });
EM_JS(void, halvix_hid_close, (int id), { Module.halvixHid.close(id); });
EM_ASYNC_JS(int, halvix_hid_write, (int id, const std::uint8_t* report, int length, int ms), {
  // Copied before the await: the heap may move while the pass is suspended.
  const bytes = HEAPU8.slice(report, report + length);
  return await Module.halvixHid.write(id, bytes, ms);
});
EM_JS(int, halvix_hid_take, (int id, std::uint8_t* buffer, int capacity), {
  return Module.halvixHid.take(id, buffer, capacity);
});
EM_ASYNC_JS(int, halvix_hid_wait, (int id, int ms), { return await Module.halvixHid.wait(id, ms); });
EM_JS(void, halvix_hid_cancel, (int id), { Module.halvixHid.cancel(id); });
// clang-format on

namespace halvix {

namespace {

constexpr const char* kPrefix = "webhid:";
// What the core reports for a device that has gone; the number only reaches
// the trace.
constexpr int kGone = 19;
constexpr int kRefused = 5;

// Returns 0 unless the path is the prefix followed by digits alone, so callers treat 0 as "no
// device". The limit is tested before each multiplication: an id of 100000000 can still grow to
// 1000000009, which fits an int, and a larger one is refused at the next digit.
int IdOf(const std::string& path) {
  const std::size_t prefix = std::strlen(kPrefix);
  if (path.compare(0, prefix, kPrefix) != 0 || path.size() == prefix) return 0;
  int id = 0;
  for (std::size_t i = prefix; i < path.size(); ++i) {
    if (path[i] < '0' || path[i] > '9' || id > 100000000) return 0;
    id = id * 10 + (path[i] - '0');
  }
  return id;
}

// The byte count is passed on for a finished call only. Result 3 is the one that sets the gone
// flag; 2 and unlisted values become a plain failure.
HidIo IoOf(int result, std::size_t bytes) {
  switch (result) {
    case 0:
      return HidIo{HidIo::Status::Done, bytes, 0};
    case 1:
      return HidIo{HidIo::Status::TimedOut, 0, 0};
    case 3:
      return HidIo{HidIo::Status::Failed, 0, kGone, /*gone=*/true};
    default:
      return HidIo{HidIo::Status::Failed, 0, kRefused};
  }
}

class WebHidDevice final : public HidDevice {
 public:
  explicit WebHidDevice(int id) : m_id(id) {}
  // The device is closed with the object, so whoever holds the pointer from Open decides how long
  // it stays open.
  ~WebHidDevice() override { halvix_hid_close(m_id); }

  HidIo Write(const std::uint8_t* report, std::size_t length, int timeoutMs) override {
    web::Suspension away;
    return IoOf(halvix_hid_write(m_id, report, static_cast<int>(length), timeoutMs), length);
  }

  // Waits at most once: the first round takes a queued report or waits for one, the second takes
  // what the wait announced. If the queue is empty even then, the answer is a timeout rather than
  // a second wait, which could double the time limit.
  HidIo Read(std::uint8_t* buffer, std::size_t capacity, int timeoutMs) override {
    // An answer that came while the pass was busy is taken without an await.
    for (int round = 0; round < 2; ++round) {
      const int taken = halvix_hid_take(m_id, buffer, static_cast<int>(capacity));
      if (taken > 0) return HidIo{HidIo::Status::Done, static_cast<std::size_t>(taken), 0};
      if (taken < 0) return IoOf(3, 0);
      if (round == 1) break;
      int waited = 0;
      {
        // The inner block ends the suspension before the next round touches the queue.
        web::Suspension away;
        waited = halvix_hid_wait(m_id, timeoutMs);
      }
      if (waited != 0) return IoOf(waited, 0);
    }
    return IoOf(1, 0);
  }

  void Cancel() override { halvix_hid_cancel(m_id); }

 private:
  int m_id;
};

}  // namespace

bool WebHidPort::Available() {
  return halvix_hid_available() != 0;
}

std::vector<std::string> WebHidPort::Enumerate() {
  char* list = nullptr;
  {
    web::Suspension away;
    list = halvix_hid_list();
  }
  std::vector<std::string> paths;
  std::string id;
  // The list is comma-separated: "3,7" gives "webhid:3" and "webhid:7". Empty pieces are skipped,
  // and a null list gives no paths.
  for (const char* c = list; c != nullptr && *c != '\0'; ++c) {
    if (*c == ',') {
      if (!id.empty()) paths.push_back(kPrefix + id);
      id.clear();
    } else {
      id += *c;
    }
  }
  // The last id has no comma after it to push it.
  if (!id.empty()) paths.push_back(kPrefix + id);
  std::free(list);
  return paths;
}

bool WebHidPort::ReadAttributes(const std::string& path, std::uint16_t& vendorId,
                                std::uint16_t& productId) {
  const int id = IdOf(path);
  if (id == 0) return false;
  const int ids = halvix_hid_ids(id);
  if (ids < 0) return false;
  vendorId = static_cast<std::uint16_t>(static_cast<unsigned>(ids) >> 16);
  productId = static_cast<std::uint16_t>(static_cast<unsigned>(ids) & 0xFFFFu);
  return true;
}

std::unique_ptr<HidDevice> WebHidPort::Open(const std::string& path) {
  const int id = IdOf(path);
  if (id == 0) return nullptr;
  int opened = 0;
  {
    web::Suspension away;
    opened = halvix_hid_open(id);
  }
  // Here 0 means failure, unlike the codes of write and wait, where 0 is success.
  if (opened == 0) return nullptr;
  return std::make_unique<WebHidDevice>(id);
}

bool WebHidWatcher::Start(Callback callback) {
  m_callback = std::move(callback);
  return WebHidPort::Available();
}

// Events that come before Start has stored a callback are dropped.
void WebHidWatcher::Deliver(Event event, const std::string& path) {
  if (m_callback) m_callback(event, path);
}

}  // namespace halvix
