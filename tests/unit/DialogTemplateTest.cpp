/*
 * Checks the main dialog's control table without opening a window, then the conversion from dialog
 * units to pixels. The table tests each walk the same list of controls and compare ids, positions,
 * order, kinds or fonts with fixed expectations, so adding or moving a control that has an id
 * means updating the lists here too.
 */
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "ui/ControlIds.h"
#include "ui/DialogTemplate.h"

using namespace halvix;

TEST(DialogTemplate, IdsAreUniqueAndEveryAddressedControlIsPresent) {
  std::set<int> ids;
  for (const ControlTemplate& c : MainDialogTemplate().controls) {
    // Controls that the program does not address share the id -1, so they are left out of the
    // uniqueness check.
    if (c.id == -1) continue;
    EXPECT_TRUE(ids.insert(c.id).second) << "duplicate id " << c.id;
  }
  const std::set<int> addressed{ctl::Connect,  ctl::Start,    ctl::Progress, ctl::SaveCheck,
                                ctl::FileName, ctl::OpenFile, ctl::Checksum, ctl::FileSize,
                                ctl::Status,   ctl::Result,   ctl::Counter};
  // Comparing whole sets catches both a listed control that is absent and a new id that is not
  // listed.
  EXPECT_EQ(ids, addressed);
}

TEST(DialogTemplate, EveryControlLiesInsideTheClientArea) {
  const DialogTemplate& d = MainDialogTemplate();
  for (const ControlTemplate& c : d.controls) {
    EXPECT_GE(c.x, 0) << c.text;
    EXPECT_GE(c.y, 0) << c.text;
    EXPECT_GT(c.width, 0) << c.text;
    EXPECT_GT(c.height, 0) << c.text;
    // A control may touch the right or bottom edge but not cross it.
    EXPECT_LE(c.x + c.width, d.width) << c.text;
    EXPECT_LE(c.y + c.height, d.height) << c.text;
  }
}

TEST(DialogTemplate, AddressedControlsComeInTabOrder) {
  std::vector<int> order;
  for (const ControlTemplate& c : MainDialogTemplate().controls)
    if (c.id != -1) order.push_back(c.id);
  const std::vector<int> expected{ctl::Connect,  ctl::Start,    ctl::Progress, ctl::FileName,
                                  ctl::OpenFile, ctl::FileSize, ctl::Checksum, ctl::Status,
                                  ctl::Result,   ctl::Counter,  ctl::SaveCheck};
  EXPECT_EQ(order, expected);
}

TEST(DialogTemplate, ConnectIsTheOnlyDefaultButton) {
  int defaults = 0;
  for (const ControlTemplate& c : MainDialogTemplate().controls) {
    if (c.kind != ControlKind::DefaultButton) continue;
    ++defaults;
    EXPECT_EQ(c.id, ctl::Connect);
  }
  EXPECT_EQ(defaults, 1);
}

TEST(DialogTemplate, OnlyTheStatusAndResultLabelsUseTheStatusFont) {
  std::set<int> withStatusFont;
  for (const ControlTemplate& c : MainDialogTemplate().controls)
    if (c.Has(kStatusFont)) withStatusFont.insert(c.id);
  // Ids are collected without skipping -1, so an unaddressed label with this font would fail the
  // test as well.
  EXPECT_EQ(withStatusFont, (std::set<int>{ctl::Status, ctl::Result}));
}

TEST(DialogUnits, ConvertWithTheFontsBaseUnits) {
  struct Case {
    int lettersWidth, fontHeight;
    DialogBaseUnits base;
    int dluX, pxX, dluY, pxY;
  };
  // The letters' width is that of 52 letters: 296 / 52 = 5.69 gives a base of 6. A horizontal unit
  // is a quarter of the base width and a vertical one an eighth of the height, with halves rounded
  // up: 395 * 6 / 4 = 592.5 gives 593, and 132 * 13 / 8 = 214.5 gives 215.
  const Case cases[] = {
      // The classic 8-point dialog font at 96 dpi: 6 x 13 base units.
      {296, 13, {6, 13}, 395, 593, 132, 215},
      // The average letter width rounds to the nearest pixel: 5.75 up, 5.48 down.
      {299, 16, {6, 16}, 4, 6, 8, 16},
      {285, 16, {5, 16}, 3, 4, 3, 6},
  };
  for (const Case& c : cases) {
    const DialogBaseUnits base = BaseUnitsFromFont(c.lettersWidth, c.fontHeight);
    EXPECT_EQ(base.x, c.base.x) << c.lettersWidth;
    EXPECT_EQ(base.y, c.base.y) << c.fontHeight;
    EXPECT_EQ(DluToPixelsX(c.dluX, base), c.pxX) << c.dluX;
    EXPECT_EQ(DluToPixelsY(c.dluY, base), c.pxY) << c.dluY;
  }
}
