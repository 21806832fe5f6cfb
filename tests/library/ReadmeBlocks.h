// The README's examples are regions of test sources, so that each compiles and is run. A region is the
// lines between `// KEY: begin` and `// KEY: end`; the README shows it in the ```cpp block right after
// a line `<!-- KEY: PATH -->`, PATH being the source's path in the checkout. The two must be equal byte
// for byte.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace ReadmeBlocks {

inline std::string FileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << "cannot read " << path;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::vector<std::string> Lines(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The lines strictly between the first line that is start and the next line that is end, each with its
// newline; a text naming both markers when there is no such region, so that the comparison shows it.
inline std::string Between(const std::vector<std::string>& lines, const std::string& start, const std::string& end) {
    std::string region;
    bool inside = false;
    for (const std::string& line : lines) {
        if (!inside && line == start) {
            inside = true;
        } else if (inside && line == end) {
            return region;
        } else if (inside) {
            region += line + "\n";
        }
    }
    return "(no region from \"" + start + "\" to \"" + end + "\")";
}

// The checkout holding a source of tests/library/.
inline std::filesystem::path Checkout(const std::filesystem::path& source) {
    return source.parent_path().parent_path().parent_path();
}

// The source's path as the README names it.
inline std::string NameInReadme(const std::filesystem::path& source) {
    return source.lexically_relative(Checkout(source)).generic_string();
}

// Expects the README's block marked <!-- key: PATH --> to be source's region key.
inline void ExpectReadmeShows(const std::filesystem::path& source, const std::string& key) {
    const std::string region = Between(Lines(FileText(source)), "// " + key + ": begin", "// " + key + ": end");
    const std::string shown = Between(Lines(FileText(Checkout(source) / "README.md")),
                                      "<!-- " + key + ": " + NameInReadme(source) + " -->", "```");
    ASSERT_EQ(shown.rfind("```cpp\n", 0), 0u) << "README.md's block " << key << " must start with ```cpp: " << shown;
    EXPECT_EQ(shown.substr(7), region) << "README.md's block " << key << " and " << source << " differ";
}

// Expects every region of source to be in the README, and every README block that names source to be
// one of its regions; returns the keys of the regions, in order.
inline std::vector<std::string> ExpectReadmeShowsEveryRegion(const std::filesystem::path& source) {
    static const std::string begin = ": begin", comment = "<!-- ", closing = " -->";
    std::vector<std::string> keys;
    for (const std::string& line : Lines(FileText(source))) {
        if (line.rfind("// ", 0) == 0 && line.size() > 3 + begin.size() &&
            line.compare(line.size() - begin.size(), begin.size(), begin) == 0)
            keys.push_back(line.substr(3, line.size() - 3 - begin.size()));
    }
    for (const std::string& key : keys) ExpectReadmeShows(source, key);
    const std::string named = ": " + NameInReadme(source) + closing;
    for (const std::string& line : Lines(FileText(Checkout(source) / "README.md"))) {
        if (line.rfind(comment, 0) != 0 || line.size() < comment.size() + named.size() ||
            line.compare(line.size() - named.size(), named.size(), named) != 0)
            continue;
        const std::string key = line.substr(comment.size(), line.size() - comment.size() - named.size());
        EXPECT_NE(std::find(keys.begin(), keys.end(), key), keys.end())
            << "README.md shows a block " << key << " that " << source << " does not hold";
    }
    return keys;
}

} // namespace ReadmeBlocks
