// The zerva desktop host: the Qt main window, source editor and 3D view
// on top of the application core (app/App.h).
#pragma once

// Starts the desktop user interface (QApplication, main window) and runs
// its event loop; answers the process's exit status. Given to ZervaMain.
int HostStartGui(int argc, char** argv);
