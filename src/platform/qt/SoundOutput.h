#pragma once

#include <filesystem>
#include <vector>

namespace halvix {

// Where this machine would play a beep: the kernel's list of sound cards and
// the sockets of sound servers. Without any of them the sound libraries
// print error lines of their own on standard error and play nothing.
struct SoundPlaces {
  std::filesystem::path cardList;
  std::vector<std::filesystem::path> serverSockets;
  // A server named by the environment, possibly on another machine.
  bool serverNamed = false;
};

// The places of this machine and session.
SoundPlaces SoundPlacesOfThisMachine();

// True when a sound server listens or the card list names a card.
bool CanPlaySound(const SoundPlaces& places);

}  // namespace halvix
