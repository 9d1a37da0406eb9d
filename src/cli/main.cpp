// halvix-cli: the tool's core without a window, for test stations, scripts
// and CI.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "ImageFailureText.h"
#include "Version.h"
#include "cli/Cancel.h"
#include "cli/Commands.h"
#include "cli/Common.h"
#include "cli/Options.h"
#include "cli/Outputs.h"
#include "cli/System.h"
#include "image/ImageLoader.h"
#include "ports/PathText.h"

using namespace halvix;

namespace {

#ifdef _WIN32
// These macros are string literals that the compiler joins with the raw strings around them in
// kHelp. The percent signs stand as they are because the help goes out through fputs; as a printf
// format they would be read as conversions.
#define HALVIX_USER_SETTINGS "%APPDATA%\\halvix\\config.ini"
// Used twice in the help: as the subject of "during probe or flash ends the run cleanly" and after
// "cancelled by". A new wording has to read well in both places.
#define HALVIX_STOP_REQUESTS "Ctrl-C, Ctrl-Break or closing the console"
// Starts with a space because it follows "cannot be opened" directly, on the line of exit status
// 4.
#define HALVIX_NO_ACCESS_HINT " (another program has it open)"
#else
// The \n is a real line break here, as this is an ordinary literal and not a raw one. The text
// after the macro goes on directly with ", which is read first."
#define HALVIX_USER_SETTINGS "$XDG_CONFIG_HOME/halvix/config.ini\n(~/.config/halvix/config.ini)"
#define HALVIX_STOP_REQUESTS "Ctrl-C, SIGTERM or SIGHUP"
#define HALVIX_NO_ACCESS_HINT " (permissions: install the udev rule)"
#endif

// Printed exactly as it stands, line breaks and indentation included. Its limits and defaults are
// typed in, not taken from the code: 86400, 3600 and 600000 repeat the constants in Options.h, and
// the default settle time of 2 repeats Options::settleSeconds. The exit statuses are typed in too,
// while the code returns named constants. A change on either side has to be made on the other as
// well.
const char* kHelp = R"(usage: halvix-cli COMMAND [OPTIONS]

Commands:
  info IMAGE        load IMAGE as the window loads an APROM image (Intel HEX when
                    its name ends in .hex, raw binary otherwise) and print its
                    format, start address, size and checksum
      --out FILE    also write the bytes that would be flashed to FILE (never
                    the IMAGE itself; FILE is written only once IMAGE loaded)
  list              every attached board with the build's IDs: its device path,
                    USB location (bus and port path, the same after a replug
                    into the same port), serial number, and whether it can be
                    opened
      --probe       also connect to each board and print its chip's profile
  probe             find the board, connect, print the chip's profile, disconnect
  flash IMAGE       find the board, connect, write IMAGE, verify it, disconnect.
                    PASS means: every packet was acknowledged with the chip's
                    checksum of it, and the chip's 16-bit sum of the written
                    range equals the image's. The flash is not compared byte
                    for byte: errors that cancel out in the sum go unseen.

Options of flash:
  --all             program every attached board at once, one link per board;
                    on a terminal one live line per board, then a table
  --watch           wait for boards and program each one as it is plugged in,
                    several at once, until Ctrl-C. A board is new when it was
                    plugged in, or replugged after it had been away for longer
                    than the settle time, or when another serial number shows
                    up in its place; a board that stays plugged in, or leaves
                    the bus after its run and comes back within the settle
                    time (a board that restarts after programming), is the
                    same board and is neither programmed nor counted again
      --again       (with --watch) program a board again as soon as its run
                    ended, while it stays plugged in or comes back
      --settle SECONDS
                    (with --watch) the settle time: 0 to 3600, decimals
                    allowed (default 2)
  --log FILE        append one JSON line per board run to FILE: time, version,
                    board, location, serial, chip, image, Save option, outcome
                    and failure kind, duration. FILE must be a regular file
                    that nothing else the run writes is (not --capture, not
                    the standard output or error). Each result is shown before
                    its record is written. A record that cannot be written is
                    exit 11; with --watch the station then takes no new
                    boards, lets those in progress finish and ends
Options of probe and flash:
  --device SELECTOR use the one board with this device path, USB location or
                    serial number (see list)
  --wait SECONDS    wait up to SECONDS (0 to 86400, decimals allowed) for the
                    board to be plugged in
  --simulate[=OPTIONS]
                    use a simulated board instead of USB; OPTIONS such as
                    id=0x01812000,flash-kb=128,erase-ms=300,latency-ms=1,fault=short@7
                    Without --config, the simulated chip's own table is used.
  --config FILE     read the device table from FILE instead of config.ini
                    (the window's settings are never changed)
  --capture FILE    write every report to FILE: milliseconds, '>' to the board
                    or '<' from it, and the report's bytes in hex. FILE may not
                    be the image or a config file; it is emptied only when the
                    first report is written
  --save-checksum   (flash) store the image size and checksum in the chip
  --time-limits WRITE,READ,ERASE
                    time limits in milliseconds (each 1 to 600000) for a write,
                    an answer, and the answer after the erase (default
                    5000,5000,20000); shorter limits suit simulated boards and
                    tests
  --verbose         print the trace lines
list takes --simulate and --verbose, and with --probe also --config and
--time-limits.
Options of every command:
  --json            print one JSON object instead of text
  --help            this text
  --version         print the program's version
An option given to a command that does not take it, or given twice, is an
error (exit 2), never silently ignored. With --json every board run of flash
prints one object with the same fields (ok, exit, board, location, serial,
deviceId, flashSize, image, start, size, checksum, checksumStored, result,
seconds, error); a run that ends before any board was touched prints ok, exit
and error, and its message says that nothing was written to any board.

config.ini is read beside the program. Where that folder cannot be written,
a user's remembered settings live in )" HALVIX_USER_SETTINGS R"(, which is read first.

)" HALVIX_STOP_REQUESTS R"( during probe or flash ends the run cleanly: no
further image packet is sent, the board gets Disconnect, and the message says
whether the chip now holds a partial image (exit 12). A second Ctrl-C ends the
program at once, and so does any request while nothing is left to cancel
(the results are out, the records being written). With --watch the first
Ctrl-C lets the boards in progress finish, the second cancels them, the third
ends the program at once.

Simulated boards: --simulate=OPTIONS/OPTIONS/... is one board per part, each
with its own options and faults, at locations 9-1, 9-2, ... with serial
numbers SIM1, SIM2, ... (serial=S sets one; plug-ms=N plugs the board in N ms
after the start, replug-ms=N again N ms after it was pulled out).

Exit status:
  0  success (info: the image loads; flash: PASS)
  1  info: the image cannot be loaded
  2  bad command line or simulator options
  3  no board found
  4  a board was found but cannot be opened)" HALVIX_NO_ACCESS_HINT R"(
  5  the device is not of the supported family
  6  no device table entry for the chip in config.ini
  7  the link to the boot loader failed
  8  the image was refused (the window's message is printed)
  9  the transfer failed
  10 the chip's 16-bit sum of the written range differs from the image's
  11 an output could not be written (--capture, --out, --log or the standard
     output: full disk, no permission, closed pipe), whatever the flash did;
     the message says what the flash did
  12 cancelled by )" HALVIX_STOP_REQUESTS R"(
  13 --simulate: the simulated board found a request that breaks the boot
     loader's protocol (the message names the first one), whatever else the
     run did: the tool is at fault, not the board
  14 --device names none of the attached boards
  15 --device names more than one board
  16 flash --all or --watch, list --probe: not every board passed (each
     board's own status is on its line and in its JSON object)
)";

// Writes the bytes info would flash to --out. A file that could not be
// written whole is removed rather than left half written.
int WriteOut(const std::string& path, const ImageBuffer& buffer, std::uint32_t size,
             std::string& message) {
  // Takes the bytes into its own buffer and keeps the first error, so the steps below need no
  // checks of their own; the answer comes from Close.
  OutputFile file(path);
  // An image of no bytes is written too: as an empty file.
  file.Open();
  {
    // The stream does not own the buffer object and does not close the file. The inner block ends
    // the stream's life before Close is called on the buffer.
    std::ostream out(&file);
    // Only the first `size` bytes of the image buffer are written, not the whole buffer. With a
    // size of 0 nothing is written here, and the Open above has already made the file.
    out.write(reinterpret_cast<const char*>(buffer.data()), size);
    out.flush();
  }
  // Called here rather than left to the destructor, which has no way to report a failure. A disk
  // error that shows up at the close still turns into an exit status this way.
  if (file.Close()) return kOk;
  message = "cannot write " + path + ": " + file.Error();
  std::error_code ignored;
  // Limited to regular files, so that a device or a pipe named as the output is not removed. The
  // file is closed by now, which matters where an open file cannot be deleted. A failed removal is
  // ignored, as the message already holds the write error.
  if (std::filesystem::is_regular_file(PathFromUtf8(path), ignored))
    std::filesystem::remove(PathFromUtf8(path), ignored);
  return kOutputFailed;
}

// Runs in a fixed order: check the output's name, load the image, write the output, then report. A
// failed load or write does not return early, so the report is printed in those cases too, as text
// or as one JSON object.
int Info(const Options& o) {
  if (o.positional.size() != 1) {
    std::fprintf(stderr, "halvix-cli: info needs exactly one IMAGE\n");
    return kUsage;
  }
  const std::string& file = o.positional[0];
  // Done before the image is loaded, so that an unsuitable --out ends the command before anything
  // is written. The image and the running program itself count as inputs that the output must not
  // replace.
  if (const int rc = CheckOutput("--out", o.out, {file, Utf8FromPath(sys::ExecutablePath())},
                                 "nothing was written");
      rc != kOk)
    return rc;
  auto buffer = std::make_unique<ImageBuffer>();
  ImageSlot slot;
  // Fills both the buffer, which WriteOut reads, and the slot, which holds the start address, size
  // and checksum shown below. `load` keeps the format, the kind of failure and the line for the
  // report.
  const LoadResult load = LoadImageFile(PathFromUtf8(file), Region::Aprom, *buffer, slot, 0);
  // `ok` starts as the result of the load but also turns false when --out fails, whereas `load`
  // keeps telling about the image alone. The report below uses both, so they cannot be swapped.
  bool ok = static_cast<bool>(load);
  std::string message = ok ? "" : DescribeLoadFailure(load);
  int outputStatus = kOk;
  if (ok && !o.out.empty()) {
    // WriteOut sets `message` only on failure, so after a good write it stays empty.
    outputStatus = WriteOut(o.out, *buffer, slot.size, message);
    ok = outputStatus == kOk;
  }
  const char* format = load.format == ImageFormat::IntelHex ? "hex" : "raw";
  if (o.json) {
    // The strings made by JsonString and to_string live until the whole printf call ends, so their
    // c_str() pointers stay valid. If the image loads but --out fails, "ok" is false, "checksum"
    // is 0 and "error" holds the write error, while "reason" stays null because the load itself
    // succeeded. A line number of 0 means that there is none, and prints as null.
    std::printf(
        "{\"file\": %s, \"format\": \"%s\", \"ok\": %s, \"start\": %u, \"size\": %u, "
        "\"checksum\": %u, \"error\": %s, \"reason\": %s, \"line\": %s}\n",
        JsonString(file).c_str(), format, ok ? "true" : "false", slot.startAddress, slot.size,
        ok ? slot.checksum : 0u, ok ? "null" : JsonString(message).c_str(),
        load ? "null" : JsonString(LoadFailureName(load.failure)).c_str(),
        load.line != 0 ? std::to_string(load.line).c_str() : "null");
  } else {
    std::printf("file:     %s\nformat:   %s\n", file.c_str(), format);
    // A file that did not load has no start or size to show.
    if (load)
      std::printf("start:    %s\nsize:     %u bytes\n", Hex(slot.startAddress).c_str(), slot.size);
    // Tests `ok`, not `load`: when the image loaded but --out failed, the text shows the start and
    // size, then the error in place of the checksum.
    if (ok)
      std::printf("checksum: %s\n", Hex(slot.checksum, 4).c_str());
    else
      std::printf("error:    %s\n", message.c_str());
  }
  // Has to come before the test of `ok`, which is false after a failed write too. Otherwise a good
  // image with a full disk behind --out would be reported as kImageUnreadable instead of
  // kOutputFailed.
  if (outputStatus != kOk) return outputStatus;
  return ok ? kOk : kImageUnreadable;
}

}  // namespace

// Parses the command line, runs one command and then flushes the standard output. The command's
// status in `rc` becomes the exit status unless that flush fails, so a branch added here should
// set `rc` rather than return, or its output goes unchecked.
int main(int argc, char** argv) {
  std::string error;
  std::optional<Options> options = ParseOptions(sys::Arguments(argc, argv), error);
  // An invalid command line ends here, before any command has started. The message goes to the
  // standard error, so a script that reads the standard output gets nothing mixed into it.
  if (!options) {
    std::fprintf(stderr, "halvix-cli: %s\nTry 'halvix-cli --help'.\n", error.c_str());
    return kUsage;
  }
  const Options& o = *options;
  int rc = kOk;
  if (o.command == "help") {
    std::fputs(kHelp, stdout);
  } else if (o.command == "version") {
    std::printf("halvix-cli %s\n", kHalvixVersion);
  } else if (o.command == "info") {
    sys::PrepareConsole();
    rc = Info(o);
  } else {
    sys::PrepareConsole();
    // Before the station starts any thread.
    cancel::Install();
    // Of the commands named in Options.h, list, probe and flash are left at this point. Probe and
    // flash share one function, which gets the whole Options.
    rc = o.command == "list" ? ListCommand(o) : ProbeOrFlashCommand(o);
  }
  // The result lines are an output too: a full disk or a closed pipe behind
  // the standard output must not pass for success.
  if (!FlushOutput()) {
    // Goes to the standard error, as the standard output has just failed. The exit status below
    // replaces `rc`, so the message is where the run's own result survives: with an `rc` of 3 it
    // says "the run ended with exit 3", and with kOk that the run itself succeeded.
    std::fprintf(stderr, "halvix-cli: cannot write the standard output: %s (%s; exit %d)\n",
                 OutputError().c_str(),
                 rc == kOk ? "the run itself succeeded"
                           : ("the run ended with exit " + std::to_string(rc)).c_str(),
                 kOutputFailed);
    return kOutputFailed;
  }
  return rc;
}
