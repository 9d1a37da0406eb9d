#include "ui/DialogTemplate.h"

#include <array>

#include "texts/Texts.h"
#include "ui/ControlIds.h"

namespace halvix {

namespace {

constexpr std::uint32_t kEditStyle = kAutoHScroll | kBorder | kTabStop;

// DialogTemplate keeps only a span of this table, so it needs static storage. The size is part of
// the type and changes with the rows.
constexpr std::array<ControlTemplate, 17> kMainControls{{
    {ctl::Connect, ControlKind::DefaultButton, "Connect", 208, 43, 53, 15, kTabStop},
    {ctl::Start, ControlKind::Button, "Start", 278, 112, 51, 14, kTabStop},
    {ctl::Progress, ControlKind::Progress, "", 16, 114, 233, 11, kBorder},
    {-1, ControlKind::GroupBox, "Status", 0, 103, 394, 27, 0},
    {-1, ControlKind::GroupBox, "Load file", 1, 63, 394, 41, 0},
    {ctl::FileName, ControlKind::EditReadOnly, "", 50, 73, 278, 13, kEditStyle | kClientEdge},
    {ctl::OpenFile, ControlKind::Button, "Open File", 330, 72, 45, 14, kTabStop},
    {-1, ControlKind::Static, "File name:", 7, 76, 41, 8, kLeftAligned},
    {ctl::FileSize, ControlKind::EditReadOnly, "", 50, 88, 87, 13, kEditStyle},
    {ctl::Checksum, ControlKind::EditReadOnly, "", 255, 88, 68, 13, kEditStyle},
    {-1, ControlKind::GroupBox, "Connection check", 194, 33, 200, 28, 0},
    {-1, ControlKind::Static, "File size:", 6, 91, 43, 8, kLeftAligned},
    {-1, ControlKind::Static, "Checksum:", 212, 90, 36, 8, kLeftAligned},
    {ctl::Status, ControlKind::Static, "Status", 196, 12, 198, 15, kLeftAligned | kStatusFont},
    {ctl::Result, ControlKind::Static, "", 333, 112, 50, 13, kLeftAligned | kStatusFont},
    {ctl::Counter, ControlKind::Static, "", 252, 114, 23, 10, kLeftAligned},
    {ctl::SaveCheck, ControlKind::CheckBox, "Save", 329, 91, 45, 9, kTabStop},
}};

// Rounds half away from zero, as the desktop's own scaling does.
int ScaleRounded(int value, int numerator, int denominator) {
  // Widened first so that the product cannot overflow int.
  const long long product = static_cast<long long>(value) * numerator;
  // Half the divisor turns truncation into rounding: 53 units at base 6 give (318 + 2) / 4 = 80
  // for 79.5, and -53 gives -80.
  const long long half = denominator / 2;
  return static_cast<int>(product >= 0 ? (product + half) / denominator
                                       : -((-product + half) / denominator));
}

}  // namespace

const DialogTemplate& MainDialogTemplate() {
  static const DialogTemplate kMain{ctl::Dialog, txt::Caption, 395, 132, "MS Shell Dlg",
                                    8,           kMainControls};
  return kMain;
}

DialogBaseUnits BaseUnitsFromFont(int letters52Width, int fontHeight) {
  // The average letter width, rounded to the nearest pixel.
  return {(letters52Width / 26 + 1) / 2, fontHeight};
}

int DluToPixelsX(int dlu, DialogBaseUnits base) {
  return ScaleRounded(dlu, base.x, 4);
}
int DluToPixelsY(int dlu, DialogBaseUnits base) {
  return ScaleRounded(dlu, base.y, 8);
}

}  // namespace halvix
