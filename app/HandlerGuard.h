// The platform's error box for the window's control handlers: an error that
// escapes such a handler is shown and the program goes on. Every control
// handler runs through here, so no exception ever reaches Qt's event loop.
#pragma once

#include "ui/MessageBoxSeam.h"

#include <functional>
#include <string>

namespace zorvinka::app {

// The text of the error being handled, from inside a catch block:
// "Neznámá chyba" for one that is not a std::exception.
std::string DescribeCurrentError();

// Runs handler; if it raises, runs onFailure (if set), then shows the error's
// text in errorBox. Never raises itself.
void RunShowingErrors(ui::ErrorBoxSeam& errorBox, const std::function<void()>& handler,
                      const std::function<void()>& onFailure = {});

}  // namespace zorvinka::app
