// The keys of the value broadcast (KelUtils.h) that the layers share: what
// each value means, its type letter, and who publishes it. The texts are
// part of the interface: stored programs and other modules look values up
// by them, so they never change.
#pragma once

// ---------------------------------------------------------------------------
// Paths

// "C": the program's full path (from /proc/self/exe); published by the
// application at start-up, read by nobody.
inline constexpr char kKeyExeName[] = "exe.name";
// "C": the program's folder, ending in "/"; published by the application at
// start-up (benchmarks, fuzz targets and tests publish their own), read by
// document loading, LoadMesh, LoadAdf, LoadMotion and the file search.
inline constexpr char kKeyPathExe[] = "path.exe";
// "C": the installed data folder (share/zerva/ beside the program's
// folder), ending in "/"; published by the application at start-up, read
// by the file search.
inline constexpr char kKeyPathData[] = "path.data";
// "C": the folder of the program file being run, ending in "/" (null for
// an unsaved program); published by the application at each start, read
// by the file search.
inline constexpr char kKeyPathProgram[] = "path.program";
// "C": the prefix put before X-file names of mesh parts; published by
// LoadMesh (the program's folder) and LoadAdf (the figure's folder), read
// by the mesh-part loading.
inline constexpr char kKeyPathXFile[] = "path.xfile";
// "C": a folder of the world library's search path; published by whoever
// runs the world on its own (the world demo), read by KelCreateHall.
inline constexpr char kKeyExePath[] = "exe.path";
// "C": a further folder for the world library's search path; sent by
// anyone, heard by the hall's search-path listener.
inline constexpr char kKeyMediaPath[] = "D3D.mediapath";

// ---------------------------------------------------------------------------
// The view and the hall

// "p": the 3D view's window; published by the application at the view's
// first drawing, read by nobody.
inline constexpr char kKeyMainWindow[] = "gui.mainwindow";
// "p": the 3D view, parent of the cameras' windows; published by the
// application with kKeyMainWindow, read by CreateCamera.
inline constexpr char kKeyCMainWindow[] = "gui.cmainwindow";
// "p": the host's hall (_KelHall); published by the application at start-up,
// read by rendering, the driver enumeration and switch, the built-ins and
// the world clean-up.
inline constexpr char kKeyHall[] = "hall";
// "p": the hall just made; published by KelCreateHall, read by the world
// library's release.
inline constexpr char kKeyWorldHall[] = "kelworld.hall";

// ---------------------------------------------------------------------------
// Display drivers and devices

// "i": the number of display drivers; published by the driver enumeration,
// read by the driver menu.
inline constexpr char kKeyDriverCount[] = "kelworld.driver.count";
// "C": the device name of driver k, under this prefix followed by k (0 to
// 4); published by the driver enumeration, read by the driver menu.
inline constexpr char kKeyDriverPrefix[] = "kelworld.driver.";
// "i": the driver in use; published by the driver enumeration and the
// driver menu, heard by the driver switch (which rebuilds the devices).
inline constexpr char kKeyDriverInUse[] = "kelworld.driver.inuse";
// Read as "i": the driver asked for; published by nobody, read by the
// driver enumeration.
inline constexpr char kKeyDriverRequest[] = "kelworld.driver.request";
// First byte read ('R': the RGB driver); published by nobody, read by the
// driver enumeration.
inline constexpr char kKeyRenderMode[] = "kelworld.rendermode";
// "i": the RGB driver's number; published by the driver enumeration, read
// by nobody.
inline constexpr char kKeyRgbDriver[] = "kelworld.rgbdriver";
// First byte read ('G' or none: Gouraud, else flat); published by nobody,
// read when a device is built.
inline constexpr char kKeyQuality[] = "kelworld.quality";

// ---------------------------------------------------------------------------
// Rendering

// "i": frames per second, every 16th frame; published by rendering (also
// under kKeyWorldScreenUpdate), read by nobody.
inline constexpr char kKeyScreenUpdate[] = "screen.update";
// "i": the same frames per second as kKeyScreenUpdate, under the world
// library's own name; published by rendering, read by nobody.
inline constexpr char kKeyWorldScreenUpdate[] = "kelworld.screen.update";
// "p": the stage (_KelStage) whose main view is drawn next; published by
// rendering, read by nobody.
inline constexpr char kKeyPrerender[] = "kelworld.prerender";
// "p": the stage whose main view was just drawn; published by rendering,
// read by nobody.
inline constexpr char kKeyRender[] = "kelworld.render";
// "C": a texture file for every stage's background, or null to clear it;
// sent by anyone, heard by each stage's background listener.
inline constexpr char kKeyViewBackground[] = "view.background";

// ---------------------------------------------------------------------------
// Meshes

// "i": the vertex and face counts of the mesh part just loaded; published
// by the mesh-part loading, read by nobody.
inline constexpr char kKeyPartsVertexCount[] = "parts.vcount";
inline constexpr char kKeyPartsFaceCount[] = "parts.fcount";
