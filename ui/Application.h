// The GUI side of the application object: the main-thread queue pumped by the Qt event loop, the message box
// behind rtl::ShowMessage, and the default exception handling, which shows an exception's message in that box.
// Exceptions never cross Qt's event loop: handlers run through Guarded, queued work through the queue's handler.
#pragma once

#include <exception>
#include <functional>
#include <string>

namespace ui {

// Main thread, once a QApplication exists: pumps the main-thread queue from the event loop, shows ShowMessage
// texts in a message box, sends exceptions of queued work to HandleException and makes sure the windows' font
// (DejaVu Sans) is there.
void InitializeApplication();
// Undoes InitializeApplication (before the QApplication goes).
void FinalizeApplication();

// Main thread, once a QApplication exists: the display facts (rtl::Displays) come from Qt's screens from now on,
// asked again whenever a screen comes or goes or the primary screen changes. With no screen (a headless platform
// that reports none) they are the "no display" result.
void InitializeDisplays();
// Undoes InitializeDisplays (before the QApplication goes).
void FinalizeDisplays();

// The default exception handling: the exception's message in a message box.
void HandleException(std::exception_ptr error);
// Runs f; an exception it throws goes to HandleException instead of into the event loop.
void Guarded(const std::function<void()>& f);

// The message of an exception, for showing.
std::string ExceptionMessage(std::exception_ptr error);

}  // namespace ui
