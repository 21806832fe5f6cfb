// Helpers shared by the fuzz targets: text from fuzz bytes, a private scratch folder, the checks that turn a
// broken promise of the library into a crash the fuzzer keeps, and a summary of a document's content.
#pragma once

#include <nimbrel/Tarn.h>
#include <nimbrel/TextForm.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace FuzzSupport {

// A promise of the library was broken: stop here so that the fuzzer saves the input.
[[noreturn]] inline void Fail(const char* what) {
    std::fprintf(stderr, "broken promise: %s\n", what);
    __builtin_trap();
}
inline void Check(bool ok, const char* what) {
    if (!ok) Fail(what);
}

// Raw UTF-16 code units, little-endian pairs: reaches unpaired surrogates and NULs.
inline std::u16string Units(std::string_view bytes) {
    std::u16string out;
    out.reserve(bytes.size() / 2);
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
        out.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                            static_cast<unsigned char>(bytes[i + 1]) << 8));
    return out;
}

// Valid UTF-8 as its characters; anything else as raw code units.
inline std::u16string Text(std::string_view bytes) {
    std::u16string out;
    if (Nimbrel::TextForm::FromUtf8(bytes, out)) return out;
    return Units(bytes);
}

inline std::u16string U(const std::string& utf8) {
    std::u16string out;
    Nimbrel::TextForm::FromUtf8(utf8, out);
    return out;
}

inline std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteFile(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The names in a folder, sorted.
inline std::vector<std::string> Listing(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// One scratch folder per fuzzing process, removed when the process ends normally.
class Scratch {
public:
    static Scratch& Get() {
        static Scratch scratch;
        return scratch;
    }
    const std::filesystem::path& Dir() const { return m_dir; }
    std::filesystem::path File(const char* name) const { return m_dir / name; }
    std::u16string Path(const char* name) const { return U(File(name).string()); }
    // Empties the folder, so that each input starts from the same state.
    void Clean() const {
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(m_dir, ec))
            std::filesystem::remove_all(entry.path(), ec);
    }

private:
    Scratch() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/nimbrel-fuzz-XXXXXX";
        if (!::mkdtemp(pattern.data())) Fail("no scratch folder");
        m_dir = pattern;
    }
    ~Scratch() {
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }
    std::filesystem::path m_dir;
};

// The local part of a qualified name.
inline std::u16string LocalName(const std::u16string& name) {
    const std::size_t colon = name.find(u':');
    return colon == std::u16string::npos ? name : name.substr(colon + 1);
}

inline bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r'; }

// What a save must keep: every element's name and attributes in document order, and the document's
// text without white space (indentation and blank-text handling may differ between two parses).
inline std::u16string Summary(Nimbrel::CTarn& doc, std::size_t maxElements = 20000) {
    using namespace Nimbrel;
    std::u16string out;
    CTarnNode root(doc.GetRoot());
    if (root.IsNull()) return out;
    std::vector<CTarnNodePtr> stack{doc.GetRoot()};
    std::size_t seen = 0;
    while (!stack.empty() && seen++ < maxElements) {
        CTarnNodePtr node = stack.back();
        stack.pop_back();
        out += u'<';
        out += node->GetName();
        CTarnNodes attributes(node->SelectNodes(u"@*"));
        for (std::int32_t i = 0; i < attributes.GetCount(); ++i) {
            CTarnNodePtr attribute = attributes[i];
            out += u' ';
            out += attribute->GetName();
            out += u'=';
            out += attribute->GetValue();
        }
        out += u'>';
        CTarnNodes children(node->GetChildren());
        for (std::int32_t i = children.GetCount() - 1; i >= 0; --i) stack.push_back(children[i]);
    }
    out += u'|';
    for (char16_t c : root.GetValue())
        if (!IsBlank(c)) out += c;
    return out;
}

} // namespace FuzzSupport
