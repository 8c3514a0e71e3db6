// A read-only byte range of a text file, cut at its first NUL, with the
// searches the MDF and ADF statement readers share. Nothing is read outside
// the range.
#pragma once

#include <cstddef>
#include <cstring>

class TextRange {
public:
    TextRange(const char* text, size_t size) : text_(text), end_(size) {
        const void* nul = size ? std::memchr(text, 0, size) : nullptr;
        if (nul) end_ = static_cast<size_t>(static_cast<const char*>(nul) - text);
    }

protected:
    // Position of the next `c` at or after `from`, or end_ when none.
    size_t Find(char c, size_t from) const {
        if (from >= end_) return end_;
        const void* hit = std::memchr(text_ + from, c, end_ - from);
        return hit ? static_cast<size_t>(static_cast<const char*>(hit) - text_) : end_;
    }

    // The first entry of `table` (records with `text` and `length`) that the
    // text at `pos` starts with, or null.
    template <class Keyword, size_t N>
    const Keyword* Match(const Keyword (&table)[N], size_t pos) const {
        for (const Keyword& keyword : table) {
            if (end_ - pos >= keyword.length && std::memcmp(text_ + pos, keyword.text, keyword.length) == 0)
                return &keyword;
        }
        return nullptr;
    }

    // The 1-based line of `pos`. Lines are counted incrementally, so the
    // positions asked for must not go backwards.
    int LineOf(size_t pos) {
        while (countedTo_ < pos) {
            if (text_[countedTo_] == '\n') ++line_;
            ++countedTo_;
        }
        return line_;
    }

    const char* text_;
    size_t end_;

private:
    size_t countedTo_ = 0;
    int line_ = 1;
};
