// What loading an image file costs, above all for files far larger than any
// image: they must be refused at once and in bounded memory. Run:
//   build/default/bench/halvix_bench --benchmark_filter=Load
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "image/HexReader.h"
#include "image/ImageLoader.h"

using namespace halvix;

namespace {

namespace fs = std::filesystem;

constexpr std::uintmax_t kGigabyte = std::uintmax_t{1} << 30;

// Peak resident memory of the whole process so far, in MB.
double PeakRssMb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024;
}

fs::path BenchDir() {
  auto dir = fs::temp_directory_path() / "halvix-bench-load";
  fs::create_directories(dir);
  return dir;
}

// A sparse file of `size` bytes that starts with `head`: it costs no disk,
// and past `head` it reads as NUL bytes, so a HEX reader sees one line with
// no end.
fs::path SparseFile(const char* name, const std::string& head, std::uintmax_t size) {
  const fs::path file = BenchDir() / name;
  std::ofstream(file, std::ios::binary | std::ios::trunc) << head;
  fs::resize_file(file, size);
  return file;
}

// Loads `file` as the window does and reports what it cost.
void MeasureLoad(benchmark::State& state, const fs::path& file, LoadFailure expected) {
  auto buffer = std::make_unique<ImageBuffer>();
  const double peakBefore = PeakRssMb();
  LoadResult result;
  for (auto _ : state) {
    ImageSlot slot;
    result = LoadImageFile(file, Region::Aprom, *buffer, slot, 0);
    benchmark::DoNotOptimize(slot);
  }
  state.counters["file_MB"] = static_cast<double>(fs::file_size(file)) / (1 << 20);
  state.counters["as_expected"] = result.failure == expected;
  state.counters["peak_rss_growth_MB"] = PeakRssMb() - peakBefore;
}

void BM_LoadHex1GBOneEndlessLine(benchmark::State& state) {
  static const fs::path file = SparseFile("endless.hex", ":", kGigabyte);
  MeasureLoad(state, file, LoadFailure::HexFileTooBig);
}
BENCHMARK(BM_LoadHex1GBOneEndlessLine)->Unit(benchmark::kMicrosecond);

void BM_LoadRaw1GB(benchmark::State& state) {
  static const fs::path file = SparseFile("huge.bin", "", kGigabyte);
  MeasureLoad(state, file, LoadFailure::TooBig);
}
BENCHMARK(BM_LoadRaw1GB)->Unit(benchmark::kMicrosecond);

// Just under the size limit, so the file is opened: the line cap alone ends
// the read, after one record's length.
void BM_LoadHex64MBOneEndlessLine(benchmark::State& state) {
  static const fs::path file = SparseFile("endless64.hex", ":", kMaxHexFileSize);
  MeasureLoad(state, file, LoadFailure::HexBadRecord);
}
BENCHMARK(BM_LoadHex64MBOneEndlessLine)->Unit(benchmark::kMicrosecond);

// The worst file that is read to its end: 64 MB of valid one-byte records,
// every one checked in the first pass and placed in the second.
void BM_LoadHex64MBOfRecords(benchmark::State& state) {
  static const fs::path file = [] {
    const fs::path path = BenchDir() / "records64.hex";
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    const std::string record = ":0100000000FF\n";
    const std::string end = ":00000001FF\n";
    const std::uintmax_t count = (kMaxHexFileSize - end.size()) / record.size();
    std::string block;
    for (int i = 0; i < 4096; ++i) block += record;
    std::uintmax_t written = 0;
    for (; written + 4096 <= count; written += 4096) out << block;
    for (; written < count; ++written) out << record;
    out << end;
    return path;
  }();
  MeasureLoad(state, file, LoadFailure::None);
}
BENCHMARK(BM_LoadHex64MBOfRecords)->Unit(benchmark::kMillisecond)->Iterations(3);

// A full 128 KB image in the usual 16-byte records, for comparison.
void BM_LoadHex128KImage(benchmark::State& state) {
  static const fs::path file = [] {
    const fs::path path = BenchDir() / "image128k.hex";
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    char line[64];
    for (std::uint32_t address = 0; address < kImageBufferSize; address += 16) {
      if (address % 0x10000 == 0) {
        const unsigned upper = address >> 16;
        std::snprintf(line, sizeof line, ":02000004%04X%02X\n", upper,
                      (0x100 - ((2 + 4 + (upper >> 8) + (upper & 0xFF)) & 0xFF)) & 0xFF);
        out << line;
      }
      unsigned sum = 16 + ((address >> 8) & 0xFF) + (address & 0xFF);
      std::string text = ":10";
      std::snprintf(line, sizeof line, "%04X00", address & 0xFFFF);
      text += line;
      for (unsigned i = 0; i < 16; ++i) {
        const unsigned byte = (address + i * 7) & 0xFF;
        sum += byte;
        std::snprintf(line, sizeof line, "%02X", byte);
        text += line;
      }
      std::snprintf(line, sizeof line, "%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
      out << text << line;
    }
    out << ":00000001FF\n";
    return path;
  }();
  MeasureLoad(state, file, LoadFailure::None);
}
BENCHMARK(BM_LoadHex128KImage)->Unit(benchmark::kMillisecond);

}  // namespace
