#pragma once

namespace halvix {

// Every text the operator can see, in one place.
namespace txt {
inline constexpr const char* Caption = "Ostrel Quelmir";
inline constexpr const char* Error = "Error";
inline constexpr const char* Connect = "Connect";
inline constexpr const char* Disconnect = "Disconnect";
inline constexpr const char* Disconnected = "Disconnected";
inline constexpr const char* Connected = "Connected";
inline constexpr const char* Unsupported = "Unsupported device";
inline constexpr const char* UnMatch = "Ostrel Un-Match!!";
inline constexpr const char* Pass = "PASS";
inline constexpr const char* Fail = "Fail";
inline constexpr const char* TimeOutBox = "Time out////!";
inline constexpr const char* NoMemory = "No enough memory!";
inline constexpr const char* InvalidChipId = "Invalid chip ID";
inline constexpr const char* FileTooBig = "File size is too big";
inline constexpr const char* HexChecksumError = "Check sum error!";
inline constexpr const char* HexNoEndOfFile = "No end of file record!";
inline constexpr const char* NoAprom = "No APROM file!";
inline constexpr const char* ApromTooBig = "APROM size is too big!";
inline constexpr const char* ApromPastEnd = "APROM buffer extends past max available address!";
inline constexpr const char* DefaultImageName = "Ostrel.R18";
inline constexpr const char* ImageExtension = "R18";
inline constexpr const char* ImageFilter = "R18 Files (*.R18)";
inline constexpr const char* AllFilter = "All Files (*.*)";
// A remembered setting that could not be written: the file, then the reason.
inline constexpr const char* SettingsNotSaved = "Cannot save the settings in ";
inline constexpr const char* SettingsHeldForThisRun =
    ". The choice holds until the program is closed.";
}  // namespace txt

}  // namespace halvix
