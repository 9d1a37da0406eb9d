#pragma once

#include <gtest/gtest.h>

#include <QColor>
#include <QFontMetrics>
#include <QGroupBox>
#include <QImage>
#include <QPalette>
#include <QProgressBar>
#include <QRect>
#include <QWidget>
#include <cstdlib>
#include <functional>
#include <string>

#include "platform/qt/HalvixWindow.h"
#include "ui/ControlIds.h"

namespace halvix {

inline const QColor kPictureRed(255, 0, 0);
inline const QColor kPictureGreen(73, 200, 73);

inline bool Near(const QColor& a, const QColor& b, int tolerance) {
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance;
}

// The first and last row of `area` holding a pixel that `match` accepts;
// first is -1 when there is none.
struct Rows {
  int first = -1;
  int last = -1;
};
inline Rows RowsWhere(const QImage& image, const QRect& area,
                      const std::function<bool(const QColor&)>& match) {
  Rows rows;
  const QRect inside = area.intersected(image.rect());
  for (int y = inside.top(); y <= inside.bottom(); ++y)
    for (int x = inside.left(); x <= inside.right(); ++x)
      if (match(image.pixelColor(x, y))) {
        if (rows.first < 0) rows.first = y;
        rows.last = y;
        break;
      }
  return rows;
}

inline bool AreaShows(const QImage& image, const QRect& area, const QColor& colour,
                      int tolerance = 24) {
  return RowsWhere(image, area, [&](const QColor& c) {
           return Near(c, colour, tolerance);
         }).first >= 0;
}

// A group box's caption, drawn in `image` with the box at `box` (image
// coordinates), lies on its frame: the frame's top edge runs through the
// caption's rows, and the caption starts inside the frame's left edge.
inline void ExpectCaptionOnFrame(const QImage& image, const QGroupBox& group, const QRect& box) {
  SCOPED_TRACE(group.title().toStdString());
  const QColor background = group.palette().color(QPalette::Window);
  const QFontMetrics metrics(group.font());
  // The caption's band: the box's top left, one line of text tall.
  const QRect band(box.left(), box.top(), metrics.horizontalAdvance(group.title()) + 24,
                   metrics.height() + 2);
  const auto ink = [](const QColor& c) { return c.lightness() < 100; };
  const Rows caption = RowsWhere(image, band, ink);
  ASSERT_GE(caption.first, 0) << "no caption drawn";
  int firstInk = band.right();
  for (int x = band.left(); x <= band.right(); ++x)
    for (int y = caption.first; y <= caption.last; ++y)
      if (ink(image.pixelColor(x, y))) firstInk = std::min(firstInk, x);
  EXPECT_GT(firstInk, box.left() + 2) << "caption not inside the frame's left edge";
  // Right of the caption the top edge is a line of its own.
  const int column = box.right() - 8;
  bool edgeThroughCaption = false;
  for (int y = caption.first; y <= caption.last; ++y)
    if (!Near(image.pixelColor(column, y), background, 16)) edgeThroughCaption = true;
  EXPECT_TRUE(edgeThroughCaption) << "rows " << caption.first << ".." << caption.last
                                  << " of the caption hold no frame edge";
}

// The bar, at `bar` in `image`, is filled in the palette's highlight colour
// from its left up to `percent`, and shows no highlight beyond.
inline void ExpectBarFilledTo(const QImage& image, const QProgressBar& progress, const QRect& bar,
                              int percent) {
  const QColor highlight = progress.palette().color(QPalette::Active, QPalette::Highlight);
  const int y = bar.center().y();
  if (percent > 0) {
    const QPoint filled(bar.left() + bar.width() * percent / 200, y);
    EXPECT_EQ(image.pixelColor(filled).rgb(), highlight.rgb())
        << "filled part at " << filled.x() << " is "
        << image.pixelColor(filled).name().toStdString() << ", highlight "
        << highlight.name().toStdString();
  }
  if (percent < 100) {
    const QPoint empty(bar.left() + bar.width() * (100 + percent) / 200, y);
    EXPECT_NE(image.pixelColor(empty).rgb(), highlight.rgb()) << "empty part at " << empty.x();
  }
}

// A label shows the one colour it should: red, green, or neither.
inline void ExpectLabelColour(const QImage& image, const QRect& label, const QColor* colour,
                              const std::string& name) {
  SCOPED_TRACE(name);
  EXPECT_EQ(AreaShows(image, label, kPictureRed), colour && *colour == kPictureRed);
  EXPECT_EQ(AreaShows(image, label, kPictureGreen), colour && *colour == kPictureGreen);
}

// The window's picture, made after a PASS: "Disconnected" in red, "PASS" in
// green, a full bar in the highlight colour, every caption on its frame.
// `window` gives where the controls are.
inline void ExpectPictureAfterPass(const QImage& image, HalvixWindow& window) {
  ASSERT_EQ(image.size(), window.size()) << "the picture is not of this window";
  const auto at = [&](int id) { return window.Control(id)->geometry(); };
  ExpectLabelColour(image, at(ctl::Status), &kPictureRed, "status label");
  ExpectLabelColour(image, at(ctl::Result), &kPictureGreen, "result label");
  ExpectBarFilledTo(image, *qobject_cast<QProgressBar*>(window.Control(ctl::Progress)),
                    at(ctl::Progress), 100);
  int groups = 0;
  for (QWidget* w : window.Controls())
    if (auto* group = qobject_cast<QGroupBox*>(w)) {
      ExpectCaptionOnFrame(image, *group, group->geometry());
      ++groups;
    }
  EXPECT_GT(groups, 0);
}

}  // namespace halvix
