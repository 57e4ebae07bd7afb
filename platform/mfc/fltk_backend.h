// The FLTK back end of the dialog layer: real windows on an X display.
// Linking platform_mfc_fltk makes it the default back end of the program.
// FLTK keeps global state, so one thread at a time shows windows: a modal
// window on a second thread waits until the first thread's windows are down.
#pragma once

#include <memory>

#include "platform/mfc/window_core.h"

namespace mfc::fltk {

// A new FLTK back end, for programs that switch back ends themselves.
std::shared_ptr<core::Backend> MakeBackend();
// True when an X display can be opened (DISPLAY set and reachable).
bool DisplayAvailable();

}  // namespace mfc::fltk
