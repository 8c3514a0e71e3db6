// Writes docs/builtins.md: the names, aliases and signatures come from the
// built-in table the compiler and the machine share, the descriptions from
// builtins.txt beside this file, each entry's example from
// examples/reference/NAME.txt with the picture docs/pictures/pictures.txt
// makes of it or the --globals output committed beside the pictures, and
// the statements and operators from language.md beside this file. Fails (and
// writes nothing) when a built-in has no description or no example, a
// description names no built-in, a "see" names no entry, or an entry's
// argument names do not match the table's argument letters.
//
//   zerva_builtins_doc DESCRIPTIONS OUTPUT SOURCE_TREE
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "machine/Builtins.h"
#include "machine/Values.h"

namespace {

// One "== NAME" block of the descriptions file. ReadEntries fills the fields that come from that
// file; main adds the example, pictures and globals afterwards from the source tree.
struct Entry {
    std::string key;
    std::string group;
    std::vector<std::string> args;
    // Tells an empty "args:" line from a missing one: a built-in without arguments still has to
    // say so.
    bool haveArgs = false;
    std::string text;
    std::string returns;
    std::vector<std::string> see;
    std::string example;
    std::vector<std::string> pictures;  // under docs/pictures/
    std::string globals;
    // Where the "== " heading stands, counted from 1, for main's error messages.
    int line = 0;
};

// The order of the sections in the output. An entry's group has to match one of these exactly,
// including case.
const char* const kGroups[] = {"Math",   "Vectors", "Time",    "Scene objects", "Transforms",
                               "Meshes", "Motions", "Figures", "Input"};

// Gives an empty string for a blank line, which is how ReadEntries recognises one.
std::string Trim(const std::string& s) {
    const size_t first = s.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    const size_t last = s.find_last_not_of(" \t\r");
    return s.substr(first, last - first + 1);
}

// Searching backwards from position 0 can only match at the start, so the rest of the string is
// not scanned.
bool StartsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

std::string TypeWord(ValueType type) { return TypeName(type); }

// Reads line by line; each field line belongs to the latest "== " heading. The first line it
// cannot place ends the reading with false and leaves the entries incomplete. Whether the fields
// agree with the built-in table is left to main.
bool ReadEntries(const char* path, std::vector<Entry>& entries) {
    std::ifstream in(path);
    if (!in) {
        std::cerr << path << ": cannot read\n";
        return false;
    }
    std::string raw;
    int number = 0;
    while (std::getline(in, raw)) {
        ++number;
        if (!raw.empty() && raw.back() == '\r') raw.pop_back();
        if (StartsWith(raw, "== ")) {
            entries.push_back({});
            entries.back().key = Trim(raw.substr(3));
            entries.back().line = number;
            continue;
        }
        // Only a "#" in the first column starts a comment; an indented one is treated as content
        // and rejected.
        if (StartsWith(raw, "#")) continue;
        if (entries.empty()) {
            if (!Trim(raw).empty()) {
                std::cerr << path << ":" << number << ": text before the first entry\n";
                return false;
            }
            continue;
        }
        Entry& e = entries.back();
        const std::string line = Trim(raw);
        if (line.empty()) continue;
        // Takes the line if it starts with the field's name and a colon, and otherwise leaves the
        // value alone. Repeated fields are joined with a space, so a long description can be
        // spread over several lines: "text: Turns" and "text: the part." give "Turns the part."
        auto field = [&](const char* name, std::string& value) {
            const std::string prefix = std::string(name) + ":";
            if (!StartsWith(line, prefix)) return false;
            const std::string rest = Trim(line.substr(prefix.size()));
            value = value.empty() ? rest : value + " " + rest;
            return true;
        };
        std::string args;
        if (field("group", e.group) || field("text", e.text) || field("returns", e.returns)) continue;
        // Splits at commas and drops empty pieces, so "args: a, b," gives two names. A second
        // "args:" line adds to the list.
        if (field("args", args)) {
            e.haveArgs = true;
            std::stringstream list(args);
            for (std::string name; std::getline(list, name, ',');)
                if (!Trim(name).empty()) e.args.push_back(Trim(name));
            continue;
        }
        std::string see;
        if (field("see", see)) {
            std::stringstream list(see);
            for (std::string name; std::getline(list, name, ',');)
                if (!Trim(name).empty()) e.see.push_back(Trim(name));
            continue;
        }
        // A misspelt field name ends up here instead of being lost silently.
        std::cerr << path << ":" << number << ": unknown line: " << line << "\n";
        return false;
    }
    return true;
}

// Leaves the text untouched when the file cannot be opened, which main relies on for the optional
// globals. An empty file counts as read, so a caller that needs content has to test for it.
bool ReadWhole(const std::string& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream all;
    all << in.rdbuf();
    text = all.str();
    return true;
}

// The pictures docs/pictures/pictures.txt makes of each reference example,
// by the example's name.
std::map<std::string, std::vector<std::string>> ReferencePictures(const std::string& source) {
    std::map<std::string, std::vector<std::string>> pictures;
    // If the list cannot be opened the map stays empty, and main then reports every entry as
    // having no picture.
    std::ifstream in(source + "/docs/pictures/pictures.txt");
    for (std::string line; std::getline(in, line);) {
        std::stringstream fields(line);
        std::string picture, program;
        // Skips comments and lines with fewer than two words; words after the second are ignored.
        if (!(fields >> picture >> program) || picture[0] == '#') continue;
        const std::string prefix = "examples/reference/";
        if (!StartsWith(program, prefix) || !StartsWith(picture, "reference/")) continue;
        // Cuts off the folder and the last four characters, the extension:
        // "examples/reference/Move.txt" has 27 characters, and 27 - 19 - 4 leaves the 4 of "Move".
        const std::string name = program.substr(prefix.size(), program.size() - prefix.size() - 4);
        // A .globals is shown by its committed text; it still counts as shown.
        auto& list = pictures[name];
        // The lookup above has already made the key, so an example with only a .globals line gets
        // an empty list, which main tells apart from no key at all.
        if (picture.size() <= 8 || picture.compare(picture.size() - 8, 8, ".globals") != 0)
            list.push_back(picture);
    }
    return pictures;
}

// Lower-cases A to Z and leaves other characters as they are, to match the anchor a Markdown
// viewer makes for a one-word heading: "LoadMesh" becomes "loadmesh".
std::string Anchor(const std::string& title) {
    std::string a;
    for (char c : title) a += char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return a;
}

// The names of each opcode's records in table order; the entry's title is
// the first capitalised one.
std::vector<std::string> NamesOf(uint8_t opcode) {
    std::vector<std::string> names;
    for (const BuiltinRecord& r : builtinTable)
        if (r.opcode == opcode) names.emplace_back(r.name);
    return names;
}

// Falls back to the first name when none is capitalised. The list must not be empty; main passes
// opcodes taken from table records, so there is at least one name.
std::string Title(const std::vector<std::string>& names) {
    for (const std::string& n : names)
        if (n[0] >= 'A' && n[0] <= 'Z') return n;
    return names.front();
}

// The record's arguments are a zero-terminated string with one type letter per argument, and the
// letter at i is paired with the entry's name at i. The entry must have a name for each letter,
// which main checks before it calls this.
std::string Signature(const BuiltinRecord& r, const std::string& title, const Entry& e) {
    std::string s =
        TypeWord(BuiltinHasResult(r) ? TypeOfLetter(r.resultType) : ValueType::Void) + " " + title + "(";
    for (size_t i = 0; r.arguments[i]; ++i) {
        if (i) s += ", ";
        s += TypeWord(TypeOfLetter(r.arguments[i])) + " " + e.args[i];
    }
    return s + ")";
}

}  // namespace

// Returns 2 for wrong usage, 1 for faulty input and 3 when the output cannot be written. Once the
// descriptions are parsed, problems are printed and collected in one flag, so a single run reports
// them together.
int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: zerva_builtins_doc DESCRIPTIONS OUTPUT SOURCE_TREE\n";
        return 2;
    }
    const std::string source = argv[3];
    std::vector<Entry> entries;
    if (!ReadEntries(argv[1], entries)) return 1;
    const auto pictures = ReferencePictures(source);
    bool ok = true;
    for (Entry& e : entries) {
        const std::string example = source + "/examples/reference/" + e.key + ".txt";
        // An empty example is refused as well, because the writing below looks at its last
        // character.
        if (!ReadWhole(example, e.example) || e.example.empty()) {
            std::cerr << example << ": " << e.key << " needs an example\n";
            ok = false;
        }
        const auto p = pictures.find(e.key);
        if (p != pictures.end()) e.pictures = p->second;
        // The result is ignored because most kinds of example may have no globals; the field then
        // stays empty and its block is left out.
        ReadWhole(source + "/docs/pictures/reference/" + e.key + ".globals", e.globals);
        if (p == pictures.end()) {
            std::cerr << example << ": " << e.key
                      << " shows no picture and no globals (docs/pictures/pictures.txt)\n";
            ok = false;
        }
    }
    std::string language;
    const std::string languagePath = source + "/docs/tools/language.md";
    if (!ReadWhole(languagePath, language)) {
        std::cerr << languagePath << ": cannot read\n";
        ok = false;
    }

    // Points into the entries vector, which must not grow or be reordered from here on.
    std::map<std::string, const Entry*> byTitle;
    for (const Entry& e : entries) {
        const BuiltinRecord* r = FindBuiltin(e.key);
        if (!r) {
            std::cerr << argv[1] << ":" << e.line << ": no built-in is named " << e.key << "\n";
            ok = false;
            // The entry stays out of the map, so a "see" that names it is reported too.
            continue;
        }
        const std::string title = Title(NamesOf(r->opcode));
        // An entry has to be headed by its title, not by another of its names, because the
        // coverage check and the links look entries up by title.
        if (title != e.key) {
            std::cerr << argv[1] << ":" << e.line << ": name the entry " << title << "\n";
            ok = false;
        }
        // Signature indexes the names by the position of the letter, so the two counts have to be
        // equal.
        if (!e.haveArgs || e.args.size() != std::string(r->arguments).size()) {
            std::cerr << argv[1] << ":" << e.line << ": " << e.key << " takes "
                      << std::string(r->arguments).size() << " arguments (" << r->arguments << ")\n";
            ok = false;
        }
        // An entry in an unknown group would be missing from the output, as both loops below go
        // through the known groups only.
        if (std::find(std::begin(kGroups), std::end(kGroups), e.group) == std::end(kGroups)) {
            std::cerr << argv[1] << ":" << e.line << ": unknown group \"" << e.group << "\"\n";
            ok = false;
        }
        if (e.text.empty() || e.returns.empty() || e.see.empty()) {
            std::cerr << argv[1] << ":" << e.line << ": " << e.key << " needs text, returns and see\n";
            ok = false;
        }
        // The first entry keeps the place in the map; a second with the same name fails the
        // insertion.
        if (!byTitle.emplace(e.key, &e).second) {
            std::cerr << argv[1] << ":" << e.line << ": " << e.key << " is described twice\n";
            ok = false;
        }
    }
    // Names that share an opcode are one function, so each opcode is checked once. The final size
    // is also the number of functions given in the introduction.
    std::set<uint8_t> seen;
    for (const BuiltinRecord& r : builtinTable) {
        if (!seen.insert(r.opcode).second) continue;
        const std::string title = Title(NamesOf(r.opcode));
        if (!byTitle.count(title)) {
            std::cerr << argv[1] << ": " << title << " has no description\n";
            ok = false;
        }
    }
    // Needs the complete map, since a "see" may name an entry further down the file.
    for (const Entry& e : entries)
        for (const std::string& s : e.see)
            if (!byTitle.count(s)) {
                std::cerr << argv[1] << ":" << e.line << ": " << e.key << " sees " << s << ", no entry\n";
                ok = false;
            }
    // The output file has not been opened yet, so a failed run leaves an existing one as it was.
    if (!ok) return 1;

    std::ostringstream out;
    out << "# zerva built-in functions\n\n"
        << "zerva has " << kBuiltinCount << " built-in names for " << seen.size()
        << " built-in functions: the lower-case names, and a few others, are other names of the same "
           "function "
           "and are listed under it. Names are case-sensitive: `Move` and `move` are built-ins, `MOVE` is "
           "not.\n\n"
        << "Each argument is converted to the type shown before the call: an `int` where a `float` is "
           "expected becomes a float, a number where a `vector` is expected becomes the vector (0, 0, "
           "number), "
           "a vector where a number is expected becomes its length. A `string` argument must be a string "
           "literal such as `\"model\\cube.x\"`. Objects (stages, cameras, lights, parts, figures, motions) "
           "are "
           "`int` handles; a handle that names no object makes a built-in do nothing, or yield its failure "
           "value. A built-in shown as `void` yields no value. Angles are in degrees, times in seconds, "
           "colours "
           "0xRRGGBB. Every example is a whole program (`examples/reference/`): run it as it stands; "
           "under it is the picture it draws or the globals it leaves (`zerva --headless --globals`). "
           "The words of the language itself (`if`, `for`, the operators) are at the "
           "[end](#statements-and-operators).\n\n";
    out << "| Group | Built-ins |\n|---|---|\n";
    // A group without entries still gets its row, with an empty second cell.
    for (const char* group : kGroups) {
        out << "| " << group << " |";
        bool first = true;
        for (const Entry& e : entries) {
            if (e.group != group) continue;
            out << (first ? " " : ", ") << "`" << e.key << "`";
            first = false;
        }
        out << " |\n";
    }
    for (const char* group : kGroups) {
        out << "\n## " << group << "\n";
        // Within a group the entries keep the order of the descriptions file.
        for (const Entry& e : entries) {
            if (e.group != group) continue;
            // Can be dereferenced without a test: an entry whose name was not found has already
            // ended the run.
            const BuiltinRecord& r = *FindBuiltin(e.key);
            const std::vector<std::string> names = NamesOf(r.opcode);
            out << "\n### " << e.key << "\n\n";
            out << "`" << Signature(r, e.key, e) << "`\n\n";
            // The list includes the title itself, so it is written only when there is a second
            // name.
            if (names.size() > 1) {
                out << "Names:";
                for (size_t i = 0; i < names.size(); ++i) out << (i ? ", " : " ") << "`" << names[i] << "`";
                out << "\n\n";
            }
            out << e.text << "\n\n";
            out << "Returns: " << e.returns << "\n\n";
            out << "<!-- file: examples/reference/" << e.key << ".txt -->\n```\n" << e.example;
            // The closing fence has to start on a line of its own, so a missing final newline is
            // supplied; the globals below are treated the same way.
            if (e.example.back() != '\n') out << "\n";
            out << "```\n";
            for (const std::string& p : e.pictures) out << "\n![" << e.key << "](pictures/" << p << ")\n";
            if (!e.globals.empty()) {
                out << "\n```text\n" << e.globals;
                if (e.globals.back() != '\n') out << "\n";
                out << "```\n";
            }
            out << "\nSee also:";
            // The targets are the "###" headings written above, one for each entry.
            for (size_t i = 0; i < e.see.size(); ++i)
                out << (i ? ", " : " ") << "[" << e.see[i] << "](#" << Anchor(e.see[i]) << ")";
            out << "\n";
        }
    }
    // The introduction links to "#statements-and-operators", and no heading of that name is
    // written here, so the language text has to bring it.
    out << "\n" << language;
    std::ofstream file(argv[2], std::ios::binary);
    file << out.str();
    // A failed open shows here as well: the stream stays in its failed state and the write does
    // nothing.
    if (!file) {
        std::cerr << argv[2] << ": cannot write\n";
        return 3;
    }
    return 0;
}
