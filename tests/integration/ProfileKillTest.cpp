// A process killed at any instant of a settings write must leave config.ini
// whole: the old content or the new one, byte for byte, with the device table
// and the comments around it, and nothing behind that stops the next write.
#ifndef _WIN32

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "TempDir.h"
#include "settings/ProfileFile.h"

using namespace halvix;

extern char** environ;

namespace {

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr int kKills = 150;
#else
constexpr int kKills = 300;
#endif

// Two values of different lengths, long enough that a write takes a while.
const std::string kValueA = "/srv/images/" + std::string(180, 'a') + "/firmware-a.bin";
const std::string kValueB = "/opt/builds/" + std::string(230, 'b') + "/firmware-b.hex";

std::string ConfigWith(const std::string& aprom) {
  return "; Device table: one section per device ID\r\n"
         "[0x01812000]\r\n"
         "NAME_STRING=R18-128K\r\n"
         "FLASH_SIZE=128\r\n"
         "RAM_SIZE=16\r\n"
         "\r\n"
         "; Remembered by the window\r\n"
         "[PATH]\r\n"
         "APROM=" +
         aprom +
         "\r\n"
         "[SYS]\r\n"
         "CHECKSUM=1\r\n";
}

// Starts a writer whose first write turns `from` into the other version.
pid_t SpawnWriter(const std::string& file, bool fromA) {
  std::string exe = HALVIX_PROFILE_WRITER;
  std::string fileArg = file, first = fromA ? kValueB : kValueA, second = fromA ? kValueA : kValueB;
  char* argv[] = {exe.data(), fileArg.data(), first.data(), second.data(), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, environ) != 0) return -1;
  return pid;
}

}  // namespace

TEST(ProfileKill, AWriterKilledMidWriteLeavesTheOldOrTheNewFileWhole) {
  TempDir dir;
  const std::string versionA = ConfigWith(kValueA);
  const std::string versionB = ConfigWith(kValueB);
  const auto file = dir.Write("config.ini", versionA);
  std::mt19937 random(7);
  int sawA = 0, sawB = 0;

  std::string before = versionA;
  for (int kill = 0; kill < kKills; ++kill) {
    const pid_t pid = SpawnWriter(file.string(), before == versionA);
    ASSERT_GT(pid, 0);
    // Once its first write is in (a process takes a while to start, far
    // longer under the sanitizers), the kill lands anywhere in the writes.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (TempDir::Read(file) == before && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // Killed, not ended by a failed write of its own.
    ASSERT_TRUE(WIFSIGNALED(status)) << "writer exited with " << WEXITSTATUS(status);

    const std::string content = TempDir::Read(file);
    ASSERT_TRUE(content == versionA || content == versionB) << "after kill " << kill << ":\n"
                                                            << content;
    (content == versionA ? sawA : sawB)++;
    before = content;
    EXPECT_EQ(profile::GetString(file, "0x01812000", "FLASH_SIZE"), "128");
    EXPECT_EQ(profile::GetString(file, "SYS", "CHECKSUM"), "1");
  }
  // Both versions were caught, so the kills did land among writes.
  EXPECT_GT(sawA, 0);
  EXPECT_GT(sawB, 0);

  // Whatever a kill left beside the file does not stop this process's write.
  ASSERT_TRUE(profile::WriteString(file, "PATH", "APROM", "code.bin"));
  EXPECT_EQ(TempDir::Read(file), ConfigWith("code.bin"));
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
    (void)entry;
    ++files;
  }
  EXPECT_EQ(files, 1) << "debris left beside config.ini";
}

#endif  // _WIN32
