#pragma once

// The desktop face: one GtkApplication "app.tavrin.desktop" (a second launch hands its command
// line to the running one over the session bus), the window "main", the office runtime on the
// asynchronous runtime, and an exit that is always held back until the host has stopped.

namespace tavrin_host::desktop {

// Runs the desktop application; returns the process's exit status (1 when no display can be
// opened; the held-back exit ends the process with 0 itself).
int run(int argc, char** argv);

}  // namespace tavrin_host::desktop
