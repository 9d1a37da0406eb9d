// Rewrites one setting of a config.ini for ever, alternating between two
// values, so that a test can kill it at any instant of a write.
// Usage: halvix_profile_writer FILE VALUE_A VALUE_B
#include <cstdio>

#include "settings/ProfileFile.h"

using namespace halvix;

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s FILE VALUE_A VALUE_B\n", argv[0]);
    return 2;
  }
  for (unsigned long i = 0;; ++i) {
    if (!profile::WriteString(argv[1], "PATH", "APROM", argv[2 + i % 2])) {
      std::fprintf(stderr, "write %lu failed\n", i);
      return 1;
    }
  }
}
