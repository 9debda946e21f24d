// Display facts: the displays of the machine as the GUI sees them. The GUI installs a source once it exists; the
// source is asked only on the main thread, and what it said last is cached, so any other thread (the broker
// client's) reads the cache and never calls into the GUI. Without a source (no GUI yet, a test, a headless run)
// there is no display.
#pragma once

#include <functional>
#include <vector>

namespace rtl {

struct TDisplay {
  bool Primary = false;
  double Width = 0;   // pixels
  double Height = 0;  // pixels
  double Scale = 1;   // device pixels per logical pixel
};

using TDisplaySource = std::function<std::vector<TDisplay>()>;

// Installs the source (an empty one removes it) and, on the main thread, refreshes the cache from it at once.
void SetDisplaySource(TDisplaySource source);
// On the main thread: asks the source again and caches its answer. On any other thread: does nothing.
void RefreshDisplays();
// The displays cached by the last refresh; none when there is no source.
std::vector<TDisplay> Displays();
// The display marked primary, else the first one. With no display at all: the "no display" record, 0 x 0 pixels
// at scale 1.
TDisplay PrimaryDisplay(const std::vector<TDisplay>& displays);

}  // namespace rtl
