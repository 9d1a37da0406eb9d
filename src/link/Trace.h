#pragma once

#include <cstdint>
#include <string>

#include "ports/TraceSink.h"

namespace halvix {

// Composes a trace line and hands it to the sink: with `withTime`, " (" and
// the local time as HH:MM:SS and ")" are appended; with `withLine`, "\r\n".
// Any thread may trace; the sink keeps lines whole.
void TraceLine(TraceSink& sink, const std::string& text, bool withTime = true,
               bool withLine = true);

// "%d", or "0x%08x" in upper case ("0X" and eight digits) when hex is asked for.
std::string NumberText(std::int32_t value, bool hex);

}  // namespace halvix
