#pragma once

#include <cstdint>

namespace halvix {

// Text colour of the status and result labels, with the values the window
// stores.
enum class TextColour : std::int32_t { Default = 0, Red = 1, Green = 2 };

// How the window became (in)active: a click activation must not reload the
// images, since the click may be on Open File.
enum class Activation { Inactive = 0, Active = 1, ClickActive = 2 };

}  // namespace halvix
