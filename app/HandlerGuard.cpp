// Anything thrown, std::exception or not, ends in the box; a failure of the
// box itself is dropped, since there is nowhere left to report it.
#include "HandlerGuard.h"

#include <exception>
#include <string>

namespace zorvinka::app {

std::string DescribeCurrentError()
{
    try {
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Neznámá chyba";
    }
}

void RunShowingErrors(ui::ErrorBoxSeam& errorBox, const std::function<void()>& handler,
                      const std::function<void()>& onFailure)
{
    std::string text;
    try {
        handler();
        return;
    } catch (...) {
        text = DescribeCurrentError();
    }
    // Outside the catch block: the box runs a nested event loop, and no
    // exception should stay in flight across it.
    try {
        if (onFailure) onFailure();
        errorBox.ShowError(text);
    } catch (...) {}
}

}  // namespace zorvinka::app
