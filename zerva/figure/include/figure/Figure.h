// ADF figure files and the figure loader.
//
// An ADF file describes an articulated figure: a tree of named parts, each a
// mesh from an X file, with position, orientation, scale factors, colour,
// shading, reflection and texture. LoadAdf builds the figure under an
// existing scene object as ordinary "pat" records: one root record plus one
// record per part, so every part built-in and the motion player act on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct SceneObject;

namespace rm {
class Texture;
}

// ---------------------------------------------------------------------------
// ADF text

enum class AdfKey : uint8_t {
    PartName,    // "partsname" "a.b"     (dotted path inside the figure)
    FileName,    // "filename" "x-file"
    Quaternion,  // "quaternion" (s, x, y, z)
    Position,    // "position" (x, y, z)
    Direction,   // "direction" ((dx, dy, dz), (ux, uy, uz))
    Scale,       // "scale" = f
    WScale,      // "wscale" = f
    HScale,      // "hscale" = f
    DScale,      // "dscale" = f
    Reflex,      // "reflex" = f
    Texture,     // "texture" "image-file"
    Shading,     // "shading" = hex
    BaseColor,   // "basecolor" = hex
};

struct AdfStatement {
    AdfKey key;
    int line;          // 1-based line where the statement starts
    std::string text;  // PartName, FileName, Texture: the quoted text
    bool cleared;      // PartName whose quotes were incomplete: clears the name
    float values[6];   // Position x,y,z; Quaternion s,x,y,z; Direction d then u; "=" forms [0]
    uint32_t hex;      // Shading, BaseColor
};

struct AdfScan {
    std::vector<AdfStatement> statements;  // in file order
    std::vector<int> skippedLines;         // 1-based: unknown words and malformed statements
};

// Reads ADF text. Accepts any bytes; reading stops at the first NUL byte or
// at `size`. Comments and white space are neither statements nor skipped.
AdfScan ScanAdf(const char* text, size_t size);

// ---------------------------------------------------------------------------
// Loader

// Builds a figure from ADF text under `parentHandle`: the root record and
// its parts. `adfDirectory` is the prefix of texture names and of X-file
// names (sent as "path.xfile"); it should end in a separator. Answers the
// root's handle, or -1 when the parent names no object or no record is free.
int LoadAdfText(int parentHandle, const char* text, size_t size, const std::string& adfDirectory,
                AdfScan* scan = nullptr);

// LoadAdf: the file "path.exe" followed by `fileName`. -1 for a missing or
// unreadable file (a joined name of 260 bytes or more counts as missing), an
// empty file, or a parent handle that names no object.
int LoadAdf(int parentHandle, const char* fileName);

// Loads the X file `file` as the part named by the dotted `path` below the
// figure root (the prefix must name an existing part). Part handle or -1.
int LoadPartByPath(int rootHandle, const char* path, const char* file);

// Replaces the part's texture with the image at `path` (null removes it).
void SetPartTexture(SceneObject* part, const char* path);

// Stores `reflex` and gives the part's mesh a material of power 5 * reflex
// with a specular colour of (reflex, reflex, reflex) and an ambient colour
// from its first face's colour.
void ApplyReflex(SceneObject* part, float reflex);

// Installs the LoadAdf handler with the machine.
void RegisterFigureBuiltins();
