#pragma once

#include "ui/WindowStates.h"

namespace halvix {

// What the window reports to the tool's logic, and the few values it reads
// back when it paints or picks a cursor. Called on the UI thread only.
class WindowLogic {
 public:
  virtual ~WindowLogic() = default;
  // A push button or the check box was clicked (by mouse or keyboard).
  virtual void OnControlClicked(int id) = 0;
  // The window is about to become visible for the first time.
  virtual void OnFirstShow() = 0;
  // The operator closed the window through its close command (close box,
  // window menu, Alt+F4). Escape is not a close command.
  virtual void OnClose() = 0;
  // 0 deactivated, 1 activated, 2 activated by a mouse click.
  virtual void OnActivate(Activation state) = 0;

  virtual bool IsBusy() const = 0;
  // Text colour of the status label or the result label: 0 default, 1 red,
  // 2 green.
  virtual TextColour LabelColour(int id) const = 0;
  virtual bool ApromTooBig() const = 0;
};

}  // namespace halvix
