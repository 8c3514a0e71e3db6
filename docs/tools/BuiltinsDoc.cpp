// Writes docs/builtins.md: the names, aliases and signatures come from the
// built-in table the compiler and the machine share, the descriptions from
// builtins.txt beside this file. Fails (and writes nothing) when a built-in
// has no description, a description names no built-in, or an entry's
// argument names do not match the table's argument letters.
//
//   zerva_builtins_doc DESCRIPTIONS OUTPUT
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

namespace {

struct Entry {
    std::string key;
    std::string group;
    std::vector<std::string> args;
    bool haveArgs = false;
    std::string text;
    std::string returns;
    std::vector<std::string> example;
    int line = 0;
};

const char* const kGroups[] = {"Math",   "Vectors", "Time",    "Scene objects", "Transforms",
                               "Meshes", "Motions", "Figures", "Input"};

std::string Trim(const std::string& s) {
    const size_t first = s.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    const size_t last = s.find_last_not_of(" \t\r");
    return s.substr(first, last - first + 1);
}

bool StartsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

std::string TypeWord(char letter) {
    switch (letter) {
        case 'i': return "int";
        case 'f': return "float";
        case 'v': return "vector";
        case 's': return "string";
        default: return "void";
    }
}

bool ReadEntries(const char* path, std::vector<Entry>& entries) {
    std::ifstream in(path);
    if (!in) {
        std::cerr << path << ": cannot read\n";
        return false;
    }
    std::string raw;
    int number = 0;
    bool inExample = false;
    while (std::getline(in, raw)) {
        ++number;
        if (!raw.empty() && raw.back() == '\r') raw.pop_back();
        if (StartsWith(raw, "== ")) {
            entries.push_back({});
            entries.back().key = Trim(raw.substr(3));
            entries.back().line = number;
            inExample = false;
            continue;
        }
        if (StartsWith(raw, "#") && !inExample) continue;
        if (entries.empty()) {
            if (!Trim(raw).empty()) {
                std::cerr << path << ":" << number << ": text before the first entry\n";
                return false;
            }
            continue;
        }
        Entry& e = entries.back();
        if (inExample) {
            e.example.push_back(raw);
            continue;
        }
        const std::string line = Trim(raw);
        if (line.empty()) continue;
        auto field = [&](const char* name, std::string& value) {
            const std::string prefix = std::string(name) + ":";
            if (!StartsWith(line, prefix)) return false;
            const std::string rest = Trim(line.substr(prefix.size()));
            value = value.empty() ? rest : value + " " + rest;
            return true;
        };
        std::string args;
        if (field("group", e.group) || field("text", e.text) || field("returns", e.returns)) continue;
        if (field("args", args)) {
            e.haveArgs = true;
            std::stringstream list(args);
            for (std::string name; std::getline(list, name, ',');)
                if (!Trim(name).empty()) e.args.push_back(Trim(name));
            continue;
        }
        if (line == "example:") {
            inExample = true;
            continue;
        }
        std::cerr << path << ":" << number << ": unknown line: " << line << "\n";
        return false;
    }
    for (Entry& e : entries)
        while (!e.example.empty() && Trim(e.example.back()).empty()) e.example.pop_back();
    return true;
}

// The names of each opcode's records in table order; the entry's title is
// the first capitalised one.
std::vector<std::string> NamesOf(uint8_t opcode) {
    std::vector<std::string> names;
    for (const BuiltinRecord& r : builtinTable)
        if (r.opcode == opcode) names.emplace_back(r.name);
    return names;
}

std::string Title(const std::vector<std::string>& names) {
    for (const std::string& n : names)
        if (n[0] >= 'A' && n[0] <= 'Z') return n;
    return names.front();
}

std::string Signature(const BuiltinRecord& r, const std::string& title, const Entry& e) {
    std::string s = TypeWord(BuiltinHasResult(r) ? r.resultType : 0) + " " + title + "(";
    for (size_t i = 0; r.arguments[i]; ++i) {
        if (i) s += ", ";
        s += TypeWord(r.arguments[i]) + " " + e.args[i];
    }
    return s + ")";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: zerva_builtins_doc DESCRIPTIONS OUTPUT\n";
        return 2;
    }
    std::vector<Entry> entries;
    if (!ReadEntries(argv[1], entries)) return 1;

    bool ok = true;
    std::map<std::string, const Entry*> byTitle;
    for (const Entry& e : entries) {
        const BuiltinRecord* r = FindBuiltin(e.key);
        if (!r) {
            std::cerr << argv[1] << ":" << e.line << ": no built-in is named " << e.key << "\n";
            ok = false;
            continue;
        }
        const std::string title = Title(NamesOf(r->opcode));
        if (title != e.key) {
            std::cerr << argv[1] << ":" << e.line << ": name the entry " << title << "\n";
            ok = false;
        }
        if (!e.haveArgs || e.args.size() != std::string(r->arguments).size()) {
            std::cerr << argv[1] << ":" << e.line << ": " << e.key << " takes "
                      << std::string(r->arguments).size() << " arguments (" << r->arguments << ")\n";
            ok = false;
        }
        if (std::find(std::begin(kGroups), std::end(kGroups), e.group) == std::end(kGroups)) {
            std::cerr << argv[1] << ":" << e.line << ": unknown group \"" << e.group << "\"\n";
            ok = false;
        }
        if (e.text.empty() || e.returns.empty() || e.example.empty()) {
            std::cerr << argv[1] << ":" << e.line << ": " << e.key << " needs text, returns and an example\n";
            ok = false;
        }
        if (!byTitle.emplace(e.key, &e).second) {
            std::cerr << argv[1] << ":" << e.line << ": " << e.key << " is described twice\n";
            ok = false;
        }
    }
    std::set<uint8_t> seen;
    for (const BuiltinRecord& r : builtinTable) {
        if (!seen.insert(r.opcode).second) continue;
        const std::string title = Title(NamesOf(r.opcode));
        if (!byTitle.count(title)) {
            std::cerr << argv[1] << ": " << title << " has no description\n";
            ok = false;
        }
    }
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
           "0xRRGGBB.\n\n"
        << "This file is generated from the built-in table and `docs/tools/builtins.txt`; edit the "
           "latter.\n\n";
    out << "| Group | Built-ins |\n|---|---|\n";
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
        for (const Entry& e : entries) {
            if (e.group != group) continue;
            const BuiltinRecord& r = *FindBuiltin(e.key);
            const std::vector<std::string> names = NamesOf(r.opcode);
            out << "\n### " << e.key << "\n\n";
            out << "`" << Signature(r, e.key, e) << "`\n\n";
            if (names.size() > 1) {
                out << "Names:";
                for (size_t i = 0; i < names.size(); ++i) out << (i ? ", " : " ") << "`" << names[i] << "`";
                out << "\n\n";
            }
            out << e.text << "\n\n";
            out << "Returns: " << e.returns << "\n\n";
            out << "```\n";
            for (const std::string& line : e.example) out << line << "\n";
            out << "```\n";
        }
    }
    std::ofstream file(argv[2], std::ios::binary);
    file << out.str();
    if (!file) {
        std::cerr << argv[2] << ": cannot write\n";
        return 3;
    }
    return 0;
}
