// MDF motion files: the line reader, motion trees and LoadMotion.
//
// The reader works on a bounded byte range and never writes to it: the
// delimiters that end each value are found by searching forward, and each
// value is read only up to its delimiter.
#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>

#include "KelWindow.h"

#include "scene/MdfReader.h"
#include "scene/ProgramFiles.h"
#include "scene/TextNumbers.h"
#include "scene/TextRange.h"
#include "scene/ObjectTable.h"

namespace {

// Turns MDF motion text into a tree of "mot" records and answers the root's handle. LoadMotion
// reads the file and hands its bytes to ParseMotion, which first has LineReader scan the whole
// text into a list of statements and then walks that list. A part name statement picks the current
// node, through FindOrCreateMotionNode for a path not met before, and the data statements after it
// set fields and flag bits on that node. A load that is stopped or runs out of records midway
// deletes the root with everything under it, so no partial tree stays in the table.
struct Keyword {
    const char* text;
    size_t length;
    MdfKey key;
};

// Tried in this order, as prefixes, case-sensitively.
constexpr Keyword kKeywords[] = {
    {"partsname", 9, MdfKey::PartName},     {"position", 8, MdfKey::Position},
    {"quaternion", 10, MdfKey::Quaternion}, {"scale", 5, MdfKey::Scale},
    {"wscale", 6, MdfKey::WScale},          {"hscale", 6, MdfKey::HScale},
    {"dscale", 6, MdfKey::DScale},          {"reflex", 6, MdfKey::Reflex},
    {"shading", 7, MdfKey::Shading},        {"basecolor", 9, MdfKey::BaseColor},
};

// Floor for the four scale factors and reflex: "scale = 0" and "scale = -2" both store 0.01, while
// text that is no number stores 1.0.
constexpr float kMinimumFactor = 0.01f;

// Good for one Run: the result is moved out at the end, and the line count behind LineOf only goes
// forward.
class LineReader : public TextRange {
public:
    using TextRange::TextRange;

    MdfScan Run() {
        size_t pos = 0;
        while (true) {
            while (pos < end_ && (text_[pos] == ' ' || text_[pos] == '\t')) ++pos;
            if (pos >= end_) break;
            if (text_[pos] == '#') {
                if (!PastNextLineFeed(pos, &pos)) break;
                continue;
            }
            // Only the start of the word is compared, so "positions (1, 2, 3)" reads as a
            // position. Match subtracts `pos` from `end_`, which is why the end check above must
            // come first.
            const Keyword* keyword = Match(kKeywords, pos);
            if (!keyword) {
                if (!BlankToLineEnd(pos)) scan_.skippedLines.push_back(LineOf(pos));
                if (!PastNextLineFeed(pos, &pos)) break;
                continue;
            }
            if (!Statement(*keyword, pos, &pos)) break;
        }
        return std::move(scan_);
    }

private:
    // Leaves `next` untouched when no line feed follows; callers then stop scanning instead of
    // using it.
    bool PastNextLineFeed(size_t from, size_t* next) const {
        size_t lf = Find('\n', from);
        if (lf >= end_) return false;
        *next = lf + 1;
        return true;
    }

    // A carriage return counts as blank, so an empty line ending in CR LF is not reported as
    // skipped.
    bool BlankToLineEnd(size_t from) const {
        for (size_t i = from; i < end_ && text_[i] != '\n'; ++i) {
            if (text_[i] != ' ' && text_[i] != '\t' && text_[i] != '\r') return false;
        }
        return true;
    }

    // Reads one statement starting with `keyword` at `pos`. Answers false
    // when the text ends with it (no line feed follows).
    bool Statement(const Keyword& keyword, size_t pos, size_t* next) {
        MdfStatement statement{};
        statement.key = keyword.key;
        statement.line = LineOf(pos);
        // Marks how far the statement has consumed text. After a failure the scan resumes behind
        // the first line feed from here: a position with no "(" loses only the rest of its own
        // line, while delimiters already taken, even on later lines, are not read again.
        size_t reached = pos + keyword.length;
        bool complete = false;
        switch (keyword.key) {
            case MdfKey::PartName: {
                size_t open = Find('"', reached);
                if (open >= end_) break;
                reached = open + 1;
                size_t close = Find('"', reached);
                if (close >= end_) break;
                statement.path.assign(text_ + open + 1, close - open - 1);
                reached = close + 1;
                complete = true;
                break;
            }
            case MdfKey::Position:
            case MdfKey::Quaternion: {
                const int count = keyword.key == MdfKey::Position ? 3 : 4;
                size_t open = Find('(', reached);
                if (open >= end_) break;
                reached = open + 1;
                int read = 0;
                for (; read < count; ++read) {
                    // Every value but the last ends at a comma, the last at ")". An unreadable
                    // value becomes 0 and the statement still counts: "position (1,,3)" gives 1,
                    // 0, 3.
                    size_t close = Find(read + 1 < count ? ',' : ')', reached);
                    if (close >= end_) break;
                    float value = 0.0f;
                    if (!ReadDecimal(text_ + reached, text_ + close, &value)) value = 0.0f;
                    statement.values[read] = value;
                    reached = close + 1;
                }
                complete = read == count;
                break;
            }
            default: {
                size_t equals = Find('=', reached);
                if (equals >= end_) break;
                reached = equals + 1;
                // A "=" value needs its line feed: "scale = 2" at the very end of the text without
                // one is listed as skipped, whereas a part name, position or quaternion there is
                // still kept.
                size_t lf = Find('\n', reached);
                if (lf >= end_) break;
                const char* from = text_ + equals + 1;
                const char* to = text_ + lf;
                if (keyword.key == MdfKey::Shading || keyword.key == MdfKey::BaseColor) {
                    complete = ReadHex(from, to, &statement.hex);
                } else {
                    float value = 1.0f;
                    if (!ReadDecimal(from, to, &value)) value = 1.0f;
                    // Also catches NaN-free negatives: every value below the floor.
                    statement.values[0] = value < kMinimumFactor ? kMinimumFactor : value;
                    complete = true;
                }
                // The value's line feed is consumed with it.
                if (complete) {
                    scan_.statements.push_back(std::move(statement));
                    *next = lf + 1;
                    return true;
                }
                // Only an unreadable hex value gets here; stopping on its line feed makes the scan
                // go on with the very next line.
                reached = lf;
                break;
            }
        }
        if (complete) {
            scan_.statements.push_back(std::move(statement));
        } else {
            scan_.skippedLines.push_back(statement.line);
        }
        return PastNextLineFeed(reached, next);
    }

    MdfScan scan_;
};

// Expects a fresh zeroed record. The factors start at a neutral 1.0 and `flags` stays 0 until a
// data line sets a field.
void MakeMotionNode(SceneObject* node, const char* name) {
    std::memcpy(node->kind, kKindMotion, 4);
    node->scale = node->wScale = node->hScale = node->dScale = node->reflex = 1.0f;
    SetObjectName(node, name);
}

// Each value is stored together with its flag bit, because BuildKeys makes keys only for nodes
// that carry flags. A repeated line for the same part overwrites the earlier value.
void ApplyStatement(SceneObject* node, const MdfStatement& statement) {
    switch (statement.key) {
        case MdfKey::PartName: break;
        case MdfKey::Position:
            std::copy(statement.values, statement.values + 3, node->position);
            node->flags |= kHasPosition;
            break;
        case MdfKey::Quaternion:
            std::copy(statement.values, statement.values + 4, node->rotation);
            node->flags |= kHasQuaternion;
            break;
        case MdfKey::Scale:
            node->scale = statement.values[0];
            node->flags |= kHasScale;
            break;
        case MdfKey::WScale:
            node->wScale = statement.values[0];
            node->flags |= kHasWScale;
            break;
        case MdfKey::HScale:
            node->hScale = statement.values[0];
            node->flags |= kHasHScale;
            break;
        case MdfKey::DScale:
            node->dScale = statement.values[0];
            node->flags |= kHasDScale;
            break;
        case MdfKey::Reflex:
            node->reflex = statement.values[0];
            node->flags |= kHasReflex;
            break;
        case MdfKey::Shading:
            node->shading = statement.hex;
            node->flags |= kHasShading;
            break;
        case MdfKey::BaseColor:
            node->baseColor = statement.hex;
            node->flags |= kHasBaseColor;
            break;
    }
}

// Longest part path used when creating nodes; longer ones are cut here.
constexpr size_t kMaxNamePath = 1023;

}  // namespace

MdfScan ScanMdf(const char* text, size_t size) {
    if (!text) return {};
    return LineReader(text, size).Run();
}

// Works from the last dot backwards: for a new "a.b.c" it calls itself for "a.b", which does the
// same for "a", then hangs "c" below the result. Ancestors made on the way stay in the tree even
// if the last record cannot be had.
SceneObject* FindOrCreateMotionNode(SceneObject* root, const char* path) {
    if (!root || !path || !*path) return nullptr;
    int32_t existing = FindChildByPath(root, path);
    if (existing >= 0) return FindObject(existing);

    std::string copy(path, strnlen(path, kMaxNamePath));
    SceneObject* parent = root;
    std::string name = copy;
    size_t dot = copy.rfind('.');
    if (dot != std::string::npos) {
        parent = FindOrCreateMotionNode(root, copy.substr(0, dot).c_str());
        if (!parent) return nullptr;
        name = copy.substr(dot + 1);
    }
    SceneObject* node = NewObject();
    if (!node) return nullptr;
    MakeMotionNode(node, name.c_str());
    AppendChild(parent, node);
    return node;
}

SceneObject* ParseMotion(const char* text, size_t size, MdfScan* scanOut, MotionParseEnd* end) {
    if (end) *end = MotionParseEnd::Complete;
    MdfScan scan = ScanMdf(text, size);
    SceneObject* root = NewObject();
    if (root) {
        std::memcpy(root->kind, kKindMotion, 4);
        SceneObject* current = nullptr;
        // Paths seen, so that a file naming the same parts again and again
        // costs one lookup a name, not a walk of every node.
        std::unordered_map<std::string, SceneObject*> seen;
        size_t done = 0;
        for (const MdfStatement& statement : scan.statements) {
            // Runs after every 1024th statement. LoadProgress comes first because its hook may
            // request the stop that is tested right after it.
            if ((++done & 1023) == 0 && (LoadProgress(), LoadStopRequested())) {
                if (end) *end = MotionParseEnd::Stopped;
                DeleteObject(root->handle);
                root = nullptr;
                break;
            }
            if (statement.key != MdfKey::PartName) {
                if (current) ApplyStatement(current, statement);
                continue;
            }
            // The stored pointers stay valid during the walk, since records never move and none is
            // deleted before the whole tree is given up.
            auto known = seen.find(statement.path);
            if (known != seen.end()) {
                current = known->second;
                continue;
            }
            current = FindOrCreateMotionNode(root, statement.path.c_str());
            // A missing node alone does not mean a full table: a path such as ".a" has an empty
            // parent path and may get no node. With room left, the load goes on and that part's
            // data lines are ignored.
            if (!current && !statement.path.empty() && !ObjectTableHasRoom()) {
                // Out of records: the rest of the file cannot be kept.
                if (end) *end = MotionParseEnd::OutOfRecords;
                DeleteObject(root->handle);
                root = nullptr;
                break;
            }
            if (current) seen.emplace(statement.path, current);
        }
    }
    // The scan is handed over even when no tree could be kept.
    if (scanOut) *scanOut = std::move(scan);
    return root;
}

int LoadMotion(const char* fileName) {
    // After a Stop every load fails at once, until the program has ended.
    if (LoadStopRequested()) return -1;
    std::string bytes;
    ProgramFileSearch search;
    LoadProblem problem = LoadProblem::None;
    if (!ReadProgramFile(fileName, &bytes, &search, &problem)) {
        const std::string detail = problem == LoadProblem::TooLarge ? "64 MiB per motion file" : "";
        ReportLoadFailure("LoadMotion", fileName, search, LoadProblemText(problem, detail));
        return -1;
    }
    MotionParseEnd end = MotionParseEnd::Complete;
    SceneObject* root = ParseMotion(bytes.data(), bytes.size(), nullptr, &end);
    // A stopped load answers -1 without this notice.
    if (end == MotionParseEnd::OutOfRecords) {
        const std::string text = std::string("LoadMotion: ") + fileName +
                                 " needs more object records than are free (8001 in all); not loaded";
        KelNotice(text.c_str());
    }
    return root ? root->handle : -1;
}
