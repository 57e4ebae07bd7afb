// The backends of the glyn2vantor program: RegisterProgramBackends sets the backend
// registry to "MEM", "DOM", "QEL" in this order. Called by the program at start-up and
// by the tests that check the order.
#pragma once

// The libraries register themselves when they are loaded, in an order that follows the
// link; the program calls this before anything else, so the registry (and the
// "Available backends:" text) is the same in every build.
void RegisterProgramBackends();
