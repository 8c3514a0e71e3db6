// MDF motion files: the line scanner, motion trees and LoadMotion.
//
// A loaded motion is a tree of "mot" records mirroring a figure's part tree
// by names (see MotionPlayer.h for how it is played).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct SceneObject;

enum class MdfKey : uint8_t {
    PartName,    // "partsname" "a.b.c"
    Position,    // "position" (x, y, z)
    Quaternion,  // "quaternion" (s, x, y, z)
    Scale,       // "scale" = f
    WScale,      // "wscale" = f
    HScale,      // "hscale" = f
    DScale,      // "dscale" = f
    Reflex,      // "reflex" = f
    Shading,     // "shading" = hex
    BaseColor,   // "basecolor" = hex
};

// One well-formed line of an MDF file.
struct MdfStatement {
    MdfKey key;
    int line;          // 1-based line number where the statement starts
    std::string path;  // PartName: the dotted name path between the quotes
    float values[4];   // Position: x, y, z; Quaternion: s, x, y, z; scales: [0]
    uint32_t hex;      // Shading, BaseColor
};

struct MdfScan {
    std::vector<MdfStatement> statements;  // in file order
    std::vector<int> skippedLines;         // 1-based: unknown words and malformed lines
};

// Reads MDF text. Accepts any bytes; reading stops at the first NUL byte or
// at `size`. Blank and comment lines are neither statements nor skipped.
MdfScan ScanMdf(const char* text, size_t size);

// How a parse ended: the whole text read, out of object records, or
// stopped (RequestLoadStop).
enum class MotionParseEnd { Complete, OutOfRecords, Stopped };

// Builds a motion tree from MDF text: a root record (kind "mot", no name,
// flags 0) with one node per distinct part path. Data lines before any
// "partsname" are ignored. Returns the root, or null when no record is free
// for it, or when a part name finds no record or the load was stopped (then
// what was made is freed again and `end` says why).
SceneObject* ParseMotion(const char* text, size_t size, MdfScan* scan = nullptr,
                         MotionParseEnd* end = nullptr);

// The node for a dotted name path below a motion root, created (with its
// missing ancestors) when new. Null for an empty path or a full table.
SceneObject* FindOrCreateMotionNode(SceneObject* root, const char* path);

// LoadMotion: reads "path.exe" followed by `fileName` (path rule of the rm
// resolver: "\\" is "/", segments matched case-insensitively when needed).
// Answers the motion handle, or -1 (no "path.exe", joined path of 260 bytes
// or more, missing or unreadable file, full table).
int LoadMotion(const char* fileName);
