#pragma once

namespace halvix {

// Control IDs of the main window (dialog 102).
namespace ctl {
inline constexpr int Dialog = 102;
inline constexpr int Connect = 1000;
inline constexpr int Start = 1004;
inline constexpr int Progress = 1008;
inline constexpr int SaveCheck = 1021;
inline constexpr int FileName = 1024;
inline constexpr int OpenFile = 1026;
inline constexpr int Checksum = 1039;
inline constexpr int FileSize = 1040;
inline constexpr int Status = 1048;
inline constexpr int Result = 1050;
inline constexpr int Counter = 1064;
}  // namespace ctl

}  // namespace halvix
