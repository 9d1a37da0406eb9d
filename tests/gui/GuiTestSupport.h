#pragma once

#include <QImage>
#include <QTest>
#include <QWidget>
#include <atomic>
#include <functional>
#include <vector>

#include "platform/qt/WindowLogic.h"
#include "ui/ControlIds.h"

namespace halvix {

// Keeps the event loop running until `done` holds or the limit passes.
inline bool WaitUntil(const std::function<bool()>& done, int limitMs = 10000) {
  return QTest::qWaitFor(done, limitMs);
}

// True when some pixel of the widget's rendering is within `tolerance` of `colour`.
inline bool ShowsColour(QWidget* widget, const QColor& colour, int tolerance = 24) {
  const QImage image = widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (std::abs(c.red() - colour.red()) <= tolerance &&
          std::abs(c.green() - colour.green()) <= tolerance &&
          std::abs(c.blue() - colour.blue()) <= tolerance)
        return true;
    }
  return false;
}

// Logic whose answers a test sets, recording what the window reports.
class ScriptedLogic : public WindowLogic {
 public:
  void OnControlClicked(int id) override {
    clicks.push_back(id);
    if (onClick) onClick(id);
  }
  void OnFirstShow() override { ++firstShows; }
  void OnClose() override { ++closes; }
  void OnActivate(Activation state) override { activations.push_back(state); }
  bool IsBusy() const override { return busy.load(); }
  TextColour LabelColour(int id) const override {
    return id == ctl::Result ? resultColour : statusColour;
  }
  bool ApromTooBig() const override { return tooBig; }

  std::vector<int> clicks;
  std::function<void(int)> onClick;
  int firstShows = 0;
  int closes = 0;
  std::vector<Activation> activations;
  std::atomic<bool> busy{false};
  TextColour statusColour = TextColour::Default;
  TextColour resultColour = TextColour::Default;
  bool tooBig = false;
};

}  // namespace halvix
