// Where the shipped content lives, and small helpers the content tests share.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace model_test {

std::filesystem::path ModelDir();     // <source>/model
std::filesystem::path ExamplesDir();  // <source>/examples

// The files of `dir` whose name ends in `extension` (".x", ".mdf", ...),
// sorted by name.
std::vector<std::filesystem::path> FilesWithExtension(const std::filesystem::path& dir,
                                                      const std::string& extension);

std::string ReadFile(const std::filesystem::path& path);

// The dotted part names the figure file gives in its "partsname" lines.
std::set<std::string> FigurePartNames(const std::filesystem::path& adf);

// The "basecolor" the figure file gives each part, by the part's X file.
std::map<std::string, uint32_t> FigureColoursByFile(const std::filesystem::path& adf);

}  // namespace model_test
