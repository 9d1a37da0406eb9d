#pragma once

#include <cstdint>
#include <span>

namespace halvix {

// The main window (dialog 102) as data: caption, size, font and every control
// in template order, which is also the tab order. Sizes are dialog units, so
// the layout follows the dialog font the way the desktop scales it.

enum class ControlKind {
  DefaultButton,
  Button,
  Progress,
  GroupBox,
  EditReadOnly,
  Static,
  CheckBox
};

// Style flags of a control; combine with |.
enum ControlStyle : std::uint32_t {
  kTabStop = 1u << 0,
  kBorder = 1u << 1,
  kClientEdge = 1u << 2,  // sunken edge inside the border
  kAutoHScroll = 1u << 3,
  kLeftAligned = 1u << 4,
  kStatusFont = 1u << 5,  // the large status font instead of the dialog font
};

struct ControlTemplate {
  int id;  // -1 for static texts and group boxes, which nothing addresses
  ControlKind kind;
  const char* text;
  int x, y, width, height;  // dialog units
  std::uint32_t style;

  bool Has(ControlStyle flag) const { return (style & flag) != 0; }
};

struct DialogTemplate {
  int id;
  const char* caption;
  int width, height;  // client area, dialog units
  const char* fontFace;
  int fontPoints;
  std::span<const ControlTemplate> controls;
};

const DialogTemplate& MainDialogTemplate();

// Horizontal and vertical base units of a dialog font in pixels: a dialog unit
// is a quarter of the first and an eighth of the second.
struct DialogBaseUnits {
  int x;
  int y;
};

// `letters52Width`: width in pixels of "A..Za..z" drawn in the dialog font;
// `fontHeight`: the font's cell height in pixels. The desktop derives the
// base units from these rather than from the font's declared average width.
DialogBaseUnits BaseUnitsFromFont(int letters52Width, int fontHeight);

// Dialog units to pixels, rounded to the nearest pixel.
int DluToPixelsX(int dlu, DialogBaseUnits base);
int DluToPixelsY(int dlu, DialogBaseUnits base);

// The 52 letters whose width sets the horizontal base unit.
inline constexpr const char* kBaseUnitLetters =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

}  // namespace halvix
