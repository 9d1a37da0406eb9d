/*
 * Exercises SimHidPort through the HidDevice handles it opens: Write passes a request to the
 * simulated board, Read fetches the answer when it is due, and Cancel or Unplug from another
 * thread ends a waiting call. Armed faults bend single exchanges, and plugging the board in or out
 * invalidates handles and informs a listener. Tests that need a blocked call run it in std::async
 * with a long limit and bound how soon it must return. SimWatcher is checked on top, passing the
 * plug events on through the dialog host's queue.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "platform/headless/HeadlessDialogHost.h"
#include "sim/SimHidPort.h"
#include "sim/SimWatcher.h"

using namespace halvix;

namespace {

using namespace std::chrono_literals;

// Without delays an answer is due at once, so a short read that times out means there is none.
// lateMs lies above the 50 ms used to show that no answer comes and well below ReadAnswer's
// default of 2000 ms.
SimOptions QuickOptions() {
  SimOptions options;
  options.eraseMs = 0;
  options.latencyMs = 0;
  options.lateMs = 100;
  return options;
}

HidReport Request(std::uint32_t code, std::uint32_t number) {
  HidReport report;
  BuildRequest(report, code, number);
  return report;
}

HidIo WriteRequest(HidDevice& device, const HidReport& report, int timeoutMs = 1000) {
  return device.Write(report.data(), report.size(), timeoutMs);
}

// The report starts zeroed, so whatever a check finds in it was put there by this read.
struct Answer {
  HidIo io;
  HidReport report{};
};

Answer ReadAnswer(HidDevice& device, int timeoutMs = 2000) {
  Answer answer;
  answer.io = device.Read(answer.report.data(), answer.report.size(), timeoutMs);
  return answer;
}

// Keeps calling Cancel until `call` has returned; a call that was never woken
// would wait its whole 10 s limit, far beyond the bound checked.
template <typename Result>
Result CancelUntilDone(HidDevice& device, std::future<Result>& call) {
  // A single Cancel would not be enough: the other thread may not have reached its wait yet, and
  // the early cancel could wake nothing.
  const auto started = std::chrono::steady_clock::now();
  while (call.wait_for(5ms) != std::future_status::ready) device.Cancel();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  return call.get();
}

TEST(SimHidPort, ListsOtherInterfacesFirstAndOpensOnlyTheBoard) {
  SimHidPort port(QuickOptions());
  port.AddOtherDevice("/dev/hidraw-kbd", 0x046D, 0xC31C);
  // The board comes last although it was there before the other device was added, so a host has to
  // look past foreign interfaces to find it.
  EXPECT_EQ(port.Enumerate(), (std::vector<std::string>{"/dev/hidraw-kbd", port.BoardPath()}));

  std::uint16_t vid = 0, pid = 0;
  ASSERT_TRUE(port.ReadAttributes(port.BoardPath(), vid, pid));
  EXPECT_EQ(vid, HALVIX_VENDOR_ID);
  EXPECT_EQ(pid, HALVIX_PRODUCT_ID);
  ASSERT_TRUE(port.ReadAttributes("/dev/hidraw-kbd", vid, pid));
  EXPECT_EQ(vid, 0x046D);
  EXPECT_EQ(pid, 0xC31C);
  EXPECT_FALSE(port.ReadAttributes("/dev/hidraw-none", vid, pid));

  EXPECT_NE(port.Open(port.BoardPath()), nullptr);
  EXPECT_EQ(port.Open("/dev/hidraw-kbd"), nullptr);
  EXPECT_EQ(port.Open("/dev/hidraw-none"), nullptr);
  // With this switch on, the board stays plugged and listed but cannot be opened.
  port.SetOpenFails(true);
  EXPECT_EQ(port.Open(port.BoardPath()), nullptr);
  // Switched off again so that the failed Open at the end is due to the unplug alone.
  port.SetOpenFails(false);

  port.Unplug();
  // Unplugging takes away just the board; the other interface stays listed.
  EXPECT_EQ(port.Enumerate(), (std::vector<std::string>{"/dev/hidraw-kbd"}));
  EXPECT_FALSE(port.ReadAttributes(port.BoardPath(), vid, pid));
  EXPECT_EQ(port.Open(port.BoardPath()), nullptr);
}

TEST(SimHidPort, ExchangesARequestAndKeepsADueAnswerUntilRead) {
  SimHidPort port(QuickOptions());
  auto device = port.Open(port.BoardPath());
  const HidReport request = Request(GetDeviceId, 1);
  const HidIo written = WriteRequest(*device, request);
  EXPECT_EQ(written.status, HidIo::Status::Done);
  EXPECT_EQ(written.bytes, kReportSize);

  std::this_thread::sleep_for(20ms);  // the answer is due long before it is read
  const Answer answer = ReadAnswer(*device);
  ASSERT_EQ(answer.io.status, HidIo::Status::Done);
  EXPECT_EQ(answer.io.bytes, kReportSize);
  EXPECT_EQ(GetU16(answer.report, pkt::AnswerChecksum), RequestChecksum(request));
  // QuickOptions leaves deviceId alone, so the default is expected.
  EXPECT_EQ(GetU32(answer.report, pkt::Data), SimOptions{}.deviceId);

  // A limit of 0 asks without waiting.
  EXPECT_EQ(ReadAnswer(*device, 0).io.status, HidIo::Status::TimedOut);  // exactly one answer
}

// Request 1 is a plain GetVersion (giving the board a previous answer);
// request 2, a GetDeviceId numbered 3, carries the fault.
TEST(SimHidPort, EachFaultDoesWhatItSays) {
  struct Case {
    SimFault::Kind kind;
    // Runs after the faulty write and gets its result as well, because some faults show in the
    // write and others only in the following read.
    std::function<void(SimHidPort&, HidDevice&, const HidReport& request, const HidIo& written)>
        check;
  };
  // 50 ms is plenty for an answer with no latency, yet ends before a late one is due at 100 ms.
  const auto expectNoAnswer = [](HidDevice& device) {
    EXPECT_EQ(ReadAnswer(device, 50).io.status, HidIo::Status::TimedOut);
  };
  // Number 4 is the faulted request's 3 plus one. A failed ASSERT_EQ leaves only this lambda, not
  // the test.
  const auto expectGoodAnswer = [](HidDevice& device, const HidReport& request) {
    const Answer answer = ReadAnswer(device);
    ASSERT_EQ(answer.io.status, HidIo::Status::Done);
    EXPECT_EQ(answer.io.bytes, kReportSize);
    EXPECT_EQ(GetU16(answer.report, pkt::AnswerChecksum), RequestChecksum(request));
    EXPECT_EQ(GetU32(answer.report, pkt::Number), 4u);
  };
  // The checks capture the two helpers by reference, so both must be declared first and outlive
  // the table.
  const Case cases[] = {
      {SimFault::Kind::Silent,
       [&](SimHidPort& port, HidDevice& device, const HidReport&, const HidIo& written) {
         EXPECT_EQ(written.status, HidIo::Status::Done);
         expectNoAnswer(device);
         EXPECT_EQ(port.CountOf(GetDeviceId), 1u);  // processed all the same
       }},
      {SimFault::Kind::Short,
       [&](SimHidPort&, HidDevice& device, const HidReport&, const HidIo&) {
         const Answer answer = ReadAnswer(device);
         ASSERT_EQ(answer.io.status, HidIo::Status::Done);
         EXPECT_EQ(answer.io.bytes, kReportSize - 1);
       }},
      {SimFault::Kind::BadSum,
       [&](SimHidPort&, HidDevice& device, const HidReport& request, const HidIo&) {
         const Answer answer = ReadAnswer(device);
         ASSERT_EQ(answer.io.status, HidIo::Status::Done);
         // Only the low byte is raised, without a carry: a sum of 0x12FF would arrive as 0x1200.
         // The high byte and the packet number stay right, so the checksum alone gives the fault
         // away.
         EXPECT_EQ(answer.report[1], static_cast<std::uint8_t>(RequestChecksum(request) + 1));
         EXPECT_EQ(answer.report[2], RequestChecksum(request) >> 8);
         EXPECT_EQ(GetU32(answer.report, pkt::Number), 4u);
       }},
      {SimFault::Kind::Stale,
       [&](SimHidPort&, HidDevice& device, const HidReport& request, const HidIo&) {
         // The stale report is read first: the answer to request 1, with number 2 and the version
         // as data. The proper answer is still queued behind it.
         const Answer stale = ReadAnswer(device);
         ASSERT_EQ(stale.io.status, HidIo::Status::Done);
         EXPECT_EQ(GetU32(stale.report, pkt::Number), 2u);
         EXPECT_EQ(GetU32(stale.report, pkt::Data), SimOptions{}.version);
         expectGoodAnswer(device, request);
       }},
      {SimFault::Kind::Late,
       [&](SimHidPort&, HidDevice& device, const HidReport& request, const HidIo&) {
         // This read gives up after 50 ms without losing the answer, which the next read then
         // gets.
         expectNoAnswer(device);  // lateMs is 100
         expectGoodAnswer(device, request);
       }},
      {SimFault::Kind::Unplug,
       [&](SimHidPort& port, HidDevice& device, const HidReport&, const HidIo& written) {
         EXPECT_EQ(written.status, HidIo::Status::Failed);
         EXPECT_EQ(written.error, 19);
         EXPECT_FALSE(port.Plugged());
         // The board left before taking the request, so it is not counted.
         EXPECT_EQ(port.CountOf(GetDeviceId), 0u);
         EXPECT_EQ(ReadAnswer(device).io.status, HidIo::Status::Failed);
       }},
      {SimFault::Kind::Stall,
       [&](SimHidPort& port, HidDevice& device, const HidReport&, const HidIo& written) {
         // The write runs into its 30 ms limit and the request never reaches the board, which is
         // why number 3 can be used again below.
         EXPECT_EQ(written.status, HidIo::Status::TimedOut);
         EXPECT_EQ(port.CountOf(GetDeviceId), 0u);
         expectNoAnswer(device);
         // The fault hit one request only.
         const HidReport next = Request(GetDeviceId, 3);
         EXPECT_EQ(WriteRequest(device, next).status, HidIo::Status::Done);
         expectGoodAnswer(device, next);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(FaultKindName(c.kind));
    SimHidPort port(QuickOptions());
    // Faults name requests counting from 1, so 2 hits the GetDeviceId and spares the GetVersion
    // before it.
    port.ArmFaults({SimFault{c.kind, 2}});
    auto device = port.Open(port.BoardPath());
    ASSERT_EQ(WriteRequest(*device, Request(GetVersion, 1)).status, HidIo::Status::Done);
    // This answer has to be fetched here; left in the queue, it would be what the check reads
    // first.
    ASSERT_EQ(ReadAnswer(*device).io.status, HidIo::Status::Done);
    const HidReport request = Request(GetDeviceId, 3);
    // The short limit keeps the Stall case quick. The faults that let a write through have to do
    // so within it.
    const HidIo written = WriteRequest(*device, request, 30);
    c.check(port, *device, request, written);
  }
}

TEST(SimHidPort, FaultsFromTheOptionsCountFromThePlug) {
  SimOptions options = QuickOptions();
  options.faults = {SimFault{SimFault::Kind::Silent, 1}};
  // The port starts without a board, so the option's faults have to take effect through Plug.
  // Request 1 is then taken but stays unanswered, and request 2 is answered normally.
  SimHidPort port(options, /*plugged=*/false);
  port.Plug();
  auto device = port.Open(port.BoardPath());
  ASSERT_EQ(WriteRequest(*device, Request(GetVersion, 1)).status, HidIo::Status::Done);
  EXPECT_EQ(ReadAnswer(*device, 50).io.status, HidIo::Status::TimedOut);
  ASSERT_EQ(WriteRequest(*device, Request(GetVersion, 3)).status, HidIo::Status::Done);
  EXPECT_EQ(ReadAnswer(*device).io.status, HidIo::Status::Done);
}

TEST(SimHidPort, CancelWakesABlockedReadAndWriteAndLaterCallsWork) {
  SimHidPort port(QuickOptions());
  // The stall keeps the first write waiting until something wakes it.
  port.ArmFaults({SimFault{SimFault::Kind::Stall, 1}});
  auto device = port.Open(port.BoardPath());

  auto write = std::async(std::launch::async,
                          [&] { return WriteRequest(*device, Request(GetVersion, 1), 10000); });
  // A cancelled call reports TimedOut, the same as one whose limit ran out.
  EXPECT_EQ(CancelUntilDone(*device, write).status, HidIo::Status::TimedOut);

  // The stalled request never reached the board, so no answer is due and this read can only wait.
  auto read = std::async(std::launch::async, [&] { return ReadAnswer(*device, 10000).io; });
  EXPECT_EQ(CancelUntilDone(*device, read).status, HidIo::Status::TimedOut);

  // The last Cancel of either loop may land when its call has already returned. It must not linger
  // and end this exchange early.
  ASSERT_EQ(WriteRequest(*device, Request(GetVersion, 1)).status, HidIo::Status::Done);
  EXPECT_EQ(ReadAnswer(*device).io.status, HidIo::Status::Done);
}

TEST(SimHidPort, UnplugFailsOpenDevicesAndTellsTheListener) {
  SimHidPort port(QuickOptions());
  // Read at the end without a lock or a wait, so the test relies on the listener having run by the
  // time Unplug and Plug return.
  std::vector<std::pair<bool, std::string>> events;
  // Asking the port from inside the listener would deadlock if it were
  // called with the port's lock held.
  port.SetPlugListener([&](bool plugged, const std::string& path) {
    EXPECT_EQ(port.Plugged(), plugged);
    events.emplace_back(plugged, path);
  });
  auto old = port.Open(port.BoardPath());
  HidReport image = Request(UpdateAprom, 1);
  // Sets the size to one byte; with the start left at 0, the byte put in next lands at flash
  // address 0.
  PutU32(image, pkt::Data + 4, 1);
  image[1 + 16] = 0x42;
  ASSERT_EQ(WriteRequest(*old, image).status, HidIo::Status::Done);
  ASSERT_EQ(ReadAnswer(*old).io.status, HidIo::Status::Done);

  // The answer to the image packet has been read, so this read blocks until the unplug.
  auto blocked = std::async(std::launch::async, [&] { return ReadAnswer(*old, 10000).io; });
  port.Unplug();
  ASSERT_EQ(blocked.wait_for(2s), std::future_status::ready);
  const HidIo woken = blocked.get();
  EXPECT_EQ(woken.status, HidIo::Status::Failed);
  EXPECT_EQ(woken.error, 19);
  EXPECT_EQ(WriteRequest(*old, Request(GetVersion, 3)).error, 19);
  EXPECT_EQ(port.Flash()[0], 0x42);  // the pulled board can still be looked at

  port.Plug();
  // Plugging in again does not revive old handles: each belongs to the board it was opened on, and
  // a host has to open a new one.
  EXPECT_EQ(WriteRequest(*old, Request(GetVersion, 3)).status, HidIo::Status::Failed);
  auto fresh = port.Open(port.BoardPath());
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(WriteRequest(*fresh, Request(GetVersion, 1)).status, HidIo::Status::Done);
  // Plug brings a fresh board with erased flash, so the 0x42 is gone. A board that resets keeps
  // its flash instead.
  EXPECT_EQ(port.Flash()[0], 0xFF);

  EXPECT_EQ(events, (std::vector<std::pair<bool, std::string>>{{false, port.BoardPath()},
                                                               {true, port.BoardPath()}}));
}

TEST(SimHidPort, DeviceOutlivingThePortFailsSafely) {
  auto port = std::make_unique<SimHidPort>(QuickOptions());
  auto device = port->Open(port->BoardPath());
  auto blocked = std::async(std::launch::async, [&] { return ReadAnswer(*device, 10000).io; });
  // Destroys the port while another thread waits inside the device. The read must end with Failed
  // instead of touching what is gone, so a handle cannot depend on the port object being alive.
  port.reset();
  ASSERT_EQ(blocked.wait_for(2s), std::future_status::ready);
  EXPECT_EQ(blocked.get().status, HidIo::Status::Failed);
  EXPECT_EQ(WriteRequest(*device, Request(GetVersion, 1)).status, HidIo::Status::Failed);
}

TEST(SimHidPort, SurvivesExchangesRacingUnplugsAndCancels) {
  SimHidPort port(QuickOptions());
  // Gives the racing plugs and unplugs a listener to call, so that path runs under load as well.
  port.SetPlugListener([](bool, const std::string&) {});
  std::mutex mutex;
  std::shared_ptr<HidDevice> current;  // shared so that Cancel never meets a closed device
  std::atomic<bool> done{false};
  std::thread worker([&] {
    std::uint32_t number = 1;
    // The number is raised in the loop header, so rounds cut short by `continue` also move on and
    // no two rounds share one.
    for (int i = 0; i < 300; ++i, number += 2) {
      std::shared_ptr<HidDevice> device = port.Open(port.BoardPath());
      // Open gives null whenever the main thread has the board unplugged at that moment.
      if (!device) continue;
      {
        // The lock covers only the pointer. Held during the write or read, it would keep the main
        // thread from cancelling exactly those calls.
        std::lock_guard lock(mutex);
        current = device;
      }
      // Failing or timing out is a fair outcome in this race. The 20 ms limits bound a round whose
      // answer was lost.
      if (WriteRequest(*device, Request(GetVersion, number), 20).status != HidIo::Status::Done)
        continue;
      const Answer answer = ReadAnswer(*device, 20);
      if (answer.io.status == HidIo::Status::Done) {
        // An answer that does arrive has to belong to this round's request; one left from an
        // earlier round would carry a smaller number.
        EXPECT_EQ(GetU32(answer.report, pkt::Number), number + 1);
      }
    }
    done = true;
  });
  while (!done) {
    port.Unplug();
    port.Plug();
    std::shared_ptr<HidDevice> device;
    {
      std::lock_guard lock(mutex);
      device = current;
    }
    // Called outside the lock on a copied pointer, which keeps the device open even if the worker
    // has already replaced `current`.
    if (device) device->Cancel();
    std::this_thread::yield();
  }
  worker.join();
}

TEST(SimWatcher, PostsArrivalAndRemovalToTheUiThread) {
  SimHidPort port(QuickOptions());
  HeadlessDialogHost host;
  SimWatcher watcher(port, host);
  std::vector<std::pair<DeviceWatcher::Event, std::string>> events;
  ASSERT_TRUE(watcher.Start([&](DeviceWatcher::Event event, const std::string& path) {
    events.emplace_back(event, path);
  }));
  port.Unplug();
  port.Plug();
  EXPECT_TRUE(events.empty());  // nothing runs until the UI thread gets to it
  // Runs both queued events on this thread and returns how many there were; the removal must still
  // come before the arrival.
  EXPECT_EQ(host.RunPosted(), 2);
  EXPECT_EQ(events, (std::vector<std::pair<DeviceWatcher::Event, std::string>>{
                        {DeviceWatcher::Event::Removal, port.BoardPath()},
                        {DeviceWatcher::Event::Arrival, port.BoardPath()}}));
}

}  // namespace

// A hanging write ignores every cancel, as a hidraw write does, and ends on
// its own after hang-ms; only the board leaving ends it sooner.
TEST(SimHidPort, AHangingWriteIgnoresCancelAndEndsByItselfOrOnUnplug) {
  // Both rounds share the same start; only the second pulls the board, and the expected results
  // part there.
  for (bool unplug : {false, true}) {
    SCOPED_TRACE(unplug ? "unplugged" : "left alone");
    SimOptions options = QuickOptions();
    options.hangMs = 600;
    SimHidPort port(options);
    port.ArmFaults({SimFault{SimFault::Kind::Hang, 1}});
    auto device = port.Open(port.BoardPath());
    const auto started = std::chrono::steady_clock::now();
    auto write = std::async(std::launch::async,
                            [&] { return WriteRequest(*device, Request(SyncPackno, 1), 50); });
    // Cancels and the write's own 50 ms limit pass unseen.
    for (int i = 0; i < 20; ++i) {
      // Twenty rounds of 5 ms take at least 100 ms, twice the write's own limit, and still end
      // well before the 600 ms hang.
      device->Cancel();
      std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(write.wait_for(0ms), std::future_status::timeout);
    EXPECT_TRUE(port.WriteHanging());
    // Another write, from a second handle too, waits behind the hung one.
    auto other = port.Open(port.BoardPath());
    // This write also has a 50 ms limit, yet is still waiting after 100 ms and ends as Done once
    // the hung one is over: time spent queued does not count against it.
    auto queued = std::async(std::launch::async,
                             [&] { return WriteRequest(*other, Request(SyncPackno, 1), 50); });
    EXPECT_EQ(queued.wait_for(100ms), std::future_status::timeout);
    if (unplug) port.Unplug();
    ASSERT_EQ(write.wait_for(5s), std::future_status::ready);
    const HidIo io = write.get();
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_EQ(queued.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(queued.get().status, unplug ? HidIo::Status::Failed : HidIo::Status::Done);
    if (unplug) {
      EXPECT_EQ(io.status, HidIo::Status::Failed);
      EXPECT_TRUE(io.gone);
      // The unplug comes after some 200 ms. Ending before 550 ms shows that it woke the write,
      // since the hang itself lasts 600 ms.
      EXPECT_LT(took, 550ms);
    } else {
      EXPECT_EQ(io.status, HidIo::Status::TimedOut);
      // The clock was started before the write, so a full hang cannot measure less than 600 ms.
      EXPECT_GE(took, 600ms);
      EXPECT_EQ(port.Requests(), 1u);  // the hung request was lost, the queued one taken
    }
  }
}

// A board that resets after the goodbye leaves the bus, comes back with its
// flash as it was, and wants SyncPackno first again.
TEST(SimHidPort, ABoardThatResetsLeavesAfterTheGoodbyeAndComesBackWithItsFlash) {
  SimOptions options = QuickOptions();
  options.resetOnDisconnectMs = 50;
  SimHidPort port(options);
  // The board's return is not caused by a call from this test, so the listener may run on another
  // thread and `events` needs a lock.
  std::mutex mutex;
  std::vector<bool> events;
  port.SetPlugListener([&](bool plugged, const std::string&) {
    std::lock_guard lock(mutex);
    events.push_back(plugged);
  });
  auto device = port.Open(port.BoardPath());
  HidReport sync = Request(SyncPackno, 1);
  // SyncPackno repeats its packet number as its first data word. Without it the board would record
  // a violation here, and the single one expected at the end would not hold.
  PutU32(sync, pkt::Data, 1);
  HidReport image = Request(UpdateAprom, 3);
  PutU32(image, pkt::Data + 4, 1);
  image[1 + 16] = 0x42;
  for (const HidReport& r : {sync, image}) {
    ASSERT_EQ(WriteRequest(*device, r).status, HidIo::Status::Done);
    ASSERT_EQ(ReadAnswer(*device).io.status, HidIo::Status::Done);
  }
  ASSERT_EQ(WriteRequest(*device, Request(Disconnect, 5)).status, HidIo::Status::Done);
  // The board is already off the bus when the goodbye's write returns.
  EXPECT_FALSE(port.Plugged());
  EXPECT_EQ(WriteRequest(*device, sync).status, HidIo::Status::Failed);

  // The listener hears of the return just after the board is back: wait for
  // both.
  const auto heard = [&] {
    std::lock_guard lock(mutex);
    // Two events are needed: the leaving and the return.
    return events.size() >= 2;
  };
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  // The deadline keeps a board that never comes back from hanging the test; the checks below then
  // fail instead.
  while ((!port.Plugged() || !heard()) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(port.Plugged());
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(events, (std::vector<bool>{false, true}));
  }
  EXPECT_EQ(port.Flash()[0], 0x42);
  // The old handle belongs to the board before its reset.
  EXPECT_EQ(WriteRequest(*device, sync).status, HidIo::Status::Failed);
  auto fresh = port.Open(port.BoardPath());
  ASSERT_EQ(WriteRequest(*fresh, Request(GetVersion, 7)).status, HidIo::Status::Done);
  ASSERT_EQ(port.Violations().size(), 1u);
  // Sync, image and goodbye were requests 1 to 3. The writes that failed on the old handle are not
  // counted and the reset does not restart the count, so this GetVersion is request 4.
  EXPECT_EQ(DescribeViolation(port.Violations()[0]), "request 4: GetVersion before SyncPackno");
}
