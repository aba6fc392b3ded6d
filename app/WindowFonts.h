// The window's two typefaces with their fallbacks. The design uses Segoe UI
// and Courier New; where a system lacks them we take the closest installed
// family so the fixed layout still fits.
#pragma once

#include <QFont>

namespace zorvinka::app::window_fonts {

// Segoe UI, else a sans-serif of similar width.
QFont Sans(int pixelSize, bool bold = false);
// Courier New, else a metric-compatible monospace.
QFont Mono(int pixelSize);

}  // namespace zorvinka::app::window_fonts
