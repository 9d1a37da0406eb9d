#pragma once

namespace halvix {

// Time limits and pauses of the link and the worker. Tests shorten them; the
// defaults are the tool's real values.
struct LinkTiming {
  int writeMs = 5000;           // waiting for a pending write
  int readMs = 5000;            // waiting for an answer
  int eraseReadMs = 20000;      // waiting for the answer to the first image packet
  int sliceMs = 10;             // a read waits in slices of this length
  int searchPauseMs = 50;       // after each search while no board was found yet
  int idlePauseMs = 10;         // the searching worker's pass without a request,
                                // after the search pause: ~60 ms per search
  int detectPauseMs = 100;      // at the start of the connect sequence
  int maxResendsPerChunk = 16;  // resends of one chunk before the transfer gives up
};

}  // namespace halvix
