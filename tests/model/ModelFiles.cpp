/*
 * Supplies the content tests with folder paths, sorted file lists and facts picked out of a figure
 * file by plain text search. Paths hang off the compile-time ZERVA_SOURCE_DIR. Both figure readers
 * take the text from ReadFile and match keywords at column zero, so an indented statement is
 * passed over.
 */
#include "ModelFiles.h"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace model_test {

std::filesystem::path ModelDir() { return std::filesystem::path(ZERVA_SOURCE_DIR) / "model"; }

std::filesystem::path ExamplesDir() { return std::filesystem::path(ZERVA_SOURCE_DIR) / "examples"; }

std::vector<std::filesystem::path> FilesWithExtension(const std::filesystem::path& dir,
                                                      const std::string& extension) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        // The extension comparison is exact: it includes the dot and respects case.
        if (entry.is_regular_file() && entry.path().extension() == extension) {
            files.push_back(entry.path());
        }
    }
    // Directory iteration order is unspecified; sorting keeps test runs repeatable.
    std::sort(files.begin(), files.end());
    return files;
}

// Binary mode keeps bytes unchanged; a file that cannot be opened yields an empty string.
std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::set<std::string> FigurePartNames(const std::filesystem::path& adf) {
    std::set<std::string> names;
    std::istringstream lines(ReadFile(adf));
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("partsname", 0) != 0) continue;
        size_t open = line.find('"');
        // Without an opening quote, open + 1 wraps to 0 and this search finds nothing either.
        size_t close = line.find('"', open + 1);
        if (open != std::string::npos && close != std::string::npos) {
            names.insert(line.substr(open + 1, close - open - 1));
        }
    }
    return names;
}

std::map<std::string, uint32_t> FigureColoursByFile(const std::filesystem::path& adf) {
    std::map<std::string, uint32_t> colours;
    std::istringstream lines(ReadFile(adf));
    std::string file;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("filename", 0) == 0) {
            size_t open = line.find('"');
            size_t close = line.find('"', open + 1);
            // An unquoted name clears file, so later colours are not credited to the previous
            // part.
            file = open != std::string::npos && close != std::string::npos
                       ? line.substr(open + 1, close - open - 1)
                       : "";
        } else if (line.rfind("basecolor", 0) == 0 && !file.empty()) {
            size_t equals = line.find('=');
            if (equals != std::string::npos) {
                // Base 16 accepts an optional 0x prefix; std::stoul throws if no hex digits follow
                // the equals sign.
                colours[file] = static_cast<uint32_t>(std::stoul(line.substr(equals + 1), nullptr, 16));
            }
        }
    }
    return colours;
}

}  // namespace model_test
