// The simulated board alone, as a module of its own, for the WebHID tests:
// node's stand-in for navigator.hid hands every report the page writes to
// this board and delivers its answers as input reports.
#include <emscripten.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "sim/SimBoard.h"
#include "sim/SimJudge.h"
#include "sim/SimOptions.h"

namespace {

std::unique_ptr<halvix::SimBoard> g_board;
std::string g_text;

}  // namespace

extern "C" {

// A fresh board with these options; 0 when they do not parse.
EMSCRIPTEN_KEEPALIVE int board_new(const char* options) {
  halvix::SimOptions parsed;
  std::string why;
  if (!halvix::ParseSimOptions(options, parsed, why)) return 0;
  g_board = std::make_unique<halvix::SimBoard>(parsed);
  return 1;
}

// Handles one 65-byte report; copies the answer to `answer` and returns its
// length, or 0 when the board sends none.
EMSCRIPTEN_KEEPALIVE int board_handle(const std::uint8_t* report, int length,
                                      std::uint8_t* answer) {
  if (!g_board) return 0;
  const halvix::SimBoard::Reply reply = g_board->Handle(report, static_cast<std::size_t>(length));
  if (!reply.answer) return 0;
  std::memcpy(answer, reply.report.data(), reply.length);
  return static_cast<int>(reply.length);
}

// Every protocol violation so far, one a line.
EMSCRIPTEN_KEEPALIVE const char* board_violations() {
  g_text.clear();
  if (g_board)
    for (const auto& violation : g_board->Violations())
      g_text += halvix::DescribeViolation(violation) + "\n";
  return g_text.c_str();
}

// 1 when the flash starts with these bytes.
EMSCRIPTEN_KEEPALIVE int board_holds(const std::uint8_t* bytes, int length) {
  if (!g_board || length <= 0) return 0;
  const auto& flash = g_board->Flash();
  const auto size = static_cast<std::size_t>(length);
  return flash.size() >= size && std::equal(bytes, bytes + size, flash.begin()) ? 1 : 0;
}

EMSCRIPTEN_KEEPALIVE unsigned board_disconnects() {
  return g_board ? g_board->Disconnects() : 0;
}

}  // extern "C"
