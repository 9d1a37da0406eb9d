#include "platform/qt/SoundOutput.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <string>
#include <system_error>

namespace halvix {

namespace {

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// The card list has one line per card starting with its number,
// " 0 [PCH            ]: HDA-Intel - HDA Intel PCH", then lines of detail;
// without cards it reads "--- no soundcards ---".
bool ListsACard(const std::filesystem::path& cardList) {
  std::ifstream in(cardList);
  std::string line;
  while (std::getline(in, line)) {
    const std::size_t first = line.find_first_not_of(' ');
    if (first != std::string::npos && std::isdigit(static_cast<unsigned char>(line[first])))
      return true;
  }
  return false;
}

}  // namespace

SoundPlaces SoundPlacesOfThisMachine() {
  SoundPlaces places;
  places.cardList = "/proc/asound/cards";
  places.serverNamed = !Environment("PULSE_SERVER").empty();
  const std::string runtime = Environment("XDG_RUNTIME_DIR");
  if (!runtime.empty()) {
    places.serverSockets.push_back(std::filesystem::path(runtime) / "pulse" / "native");
    places.serverSockets.push_back(std::filesystem::path(runtime) / "pipewire-0");
  }
  return places;
}

bool CanPlaySound(const SoundPlaces& places) {
  if (places.serverNamed) return true;
  for (const std::filesystem::path& socket : places.serverSockets) {
    std::error_code error;
    if (std::filesystem::is_socket(socket, error)) return true;
  }
  return ListsACard(places.cardList);
}

}  // namespace halvix
