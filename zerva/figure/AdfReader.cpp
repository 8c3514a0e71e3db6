// The ADF statement reader. Statements are found by their keyword at the
// start; their values by searching forward for delimiters, so a statement
// may span lines. The reader never writes to the text and never reads
// outside [text, text + size).
#include <cstring>

#include "figure/Figure.h"
#include "scene/TextNumbers.h"
#include "scene/TextRange.h"

namespace {

struct Keyword {
    const char* text;
    size_t length;
    AdfKey key;
};

// Tried in this order, as prefixes of the statement, case-sensitively.
constexpr Keyword kKeywords[] = {
    {"partsname", 9, AdfKey::PartName},     {"filename", 8, AdfKey::FileName},
    {"quaternion", 10, AdfKey::Quaternion}, {"position", 8, AdfKey::Position},
    {"direction", 9, AdfKey::Direction},    {"scale", 5, AdfKey::Scale},
    {"wscale", 6, AdfKey::WScale},          {"hscale", 6, AdfKey::HScale},
    {"dscale", 6, AdfKey::DScale},          {"reflex", 6, AdfKey::Reflex},
    {"texture", 7, AdfKey::Texture},        {"shading", 7, AdfKey::Shading},
    {"basecolor", 9, AdfKey::BaseColor},
};

constexpr float kMinimumFactor = 0.01f;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

class StatementReader : public TextRange {
public:
    using TextRange::TextRange;

    AdfScan Run() {
        size_t pos = 0;
        while (true) {
            while (pos < end_ && IsBlank(text_[pos])) ++pos;
            if (pos >= end_) break;
            if (text_[pos] == '#') {
                pos = PastLineEnd(pos);
                continue;
            }
            const Keyword* keyword = Match(kKeywords, pos);
            if (!keyword) {
                scan_.skippedLines.push_back(LineOf(pos));
                pos = PastLineEnd(pos);
                continue;
            }
            pos = Statement(*keyword, pos);
        }
        return std::move(scan_);
    }

private:
    // Just past the line feed that ends the line holding `from` (or the end).
    size_t PastLineEnd(size_t from) const {
        size_t lf = Find('\n', from);
        return lf >= end_ ? end_ : lf + 1;
    }

    // Reads `count` numbers after an opening parenthesis at `*reached`:
    // separated by ',' and ended by ')'. Advances `*reached` past each
    // delimiter found; false when one is missing.
    bool List(size_t* reached, int count, float* values) const {
        for (int i = 0; i < count; ++i) {
            size_t close = Find(i + 1 < count ? ',' : ')', *reached);
            if (close >= end_) return false;
            float value = 0.0f;
            if (!ReadDecimal(text_ + *reached, text_ + close, &value)) value = 0.0f;
            values[i] = value;
            *reached = close + 1;
        }
        return true;
    }

    // Finds `c` from `*reached`; on success moves `*reached` just past it.
    bool Expect(char c, size_t* reached) const {
        size_t at = Find(c, *reached);
        if (at >= end_) return false;
        *reached = at + 1;
        return true;
    }

    // Reads one statement; answers where reading goes on.
    size_t Statement(const Keyword& keyword, size_t pos) {
        AdfStatement statement{};
        statement.key = keyword.key;
        statement.line = LineOf(pos);
        size_t reached = pos + keyword.length;
        bool complete = false;
        switch (keyword.key) {
            case AdfKey::PartName:
            case AdfKey::FileName:
            case AdfKey::Texture: {
                if (!Expect('"', &reached)) break;
                size_t open = reached;
                if (!Expect('"', &reached)) break;
                statement.text.assign(text_ + open, reached - 1 - open);
                complete = true;
                break;
            }
            case AdfKey::Quaternion:
            case AdfKey::Position:
                complete = Expect('(', &reached) &&
                           List(&reached, keyword.key == AdfKey::Position ? 3 : 4, statement.values);
                break;
            case AdfKey::Direction:
                complete = Expect('(', &reached) && Expect('(', &reached) &&
                           List(&reached, 3, statement.values) && Expect(',', &reached) &&
                           Expect('(', &reached) && List(&reached, 3, statement.values + 3);
                if (complete) {
                    // The closing parenthesis of the pair, when it follows.
                    size_t after = reached;
                    while (after < end_ && IsBlank(text_[after])) ++after;
                    if (after < end_ && text_[after] == ')') reached = after + 1;
                }
                break;
            default: {  // "=" forms: the value runs to the line feed, which is consumed
                if (!Expect('=', &reached)) break;
                size_t from = reached;
                if (!Expect('\n', &reached)) break;
                const char* first = text_ + from;
                const char* last = text_ + reached - 1;
                if (keyword.key == AdfKey::Shading || keyword.key == AdfKey::BaseColor) {
                    complete = ReadHex(first, last, &statement.hex);
                } else {
                    float value = 1.0f;
                    if (!ReadDecimal(first, last, &value)) value = 1.0f;
                    statement.values[0] = value < kMinimumFactor ? kMinimumFactor : value;
                    complete = true;
                }
                if (!complete) {  // an unreadable hexadecimal value: no effect
                    scan_.skippedLines.push_back(statement.line);
                    return reached;
                }
                break;
            }
        }
        if (complete) {
            scan_.statements.push_back(std::move(statement));
            return reached;
        }
        scan_.skippedLines.push_back(statement.line);
        if (keyword.key == AdfKey::PartName) {
            statement.cleared = true;
            scan_.statements.push_back(std::move(statement));
        }
        return PastLineEnd(reached);
    }

    AdfScan scan_;
};

}  // namespace

AdfScan ScanAdf(const char* text, size_t size) {
    if (!text) return {};
    return StatementReader(text, size).Run();
}
