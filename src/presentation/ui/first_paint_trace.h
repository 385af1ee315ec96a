#pragma once
// For bench/startup and the cold jobs: with PARVEL_STARTUP_TRACE set, the
// first paint of a widget (once `ready` holds, when given) prints a trace
// line once that paint has reached the window, so a launcher can time what a
// user sees painted, not only the window's exposure.

#include <QWidget>

#include <functional>

namespace parvel {

void traceFirstPaint(QWidget *widget, const char *line, std::function<bool()> ready = {});

} // namespace parvel
