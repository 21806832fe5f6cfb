// Small helpers shared by the library tests: temporary folders, file contents, stderr capture.
#pragma once

#include <nimbrel/Tarn.h>
#include <nimbrel/TextForm.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

namespace TestSupport {

inline std::u16string U(const std::string& utf8) {
    std::u16string out;
    Nimbrel::TextForm::FromUtf8(utf8, out);
    return out;
}

inline std::string N(const std::u16string& text) {
    std::string out;
    Nimbrel::TextForm::ToUtf8(text, out);
    return out;
}

// Binary mode keeps line endings and zero bytes as they are on disk. A file that can't be opened
// reads as an empty string, just like an empty file.
inline std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Gives folder and every folder below it their owner's rights back (a test may have taken them), so
// that everything in them can be removed. Symbolic links are not followed.
inline void RestoreOwnerRights(const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add, ec);
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code entryError;
        if (it->is_directory(entryError) && !it->is_symlink(entryError)) RestoreOwnerRights(it->path());
    }
}

// A fresh folder under the system's temporary folder, removed with the fixture in every outcome.
class TempDir : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/nimbrel-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override {
        if (dir.empty()) return;
        RestoreOwnerRights(dir);
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    std::u16string Path(const std::string& name) const { return U((dir / name).string()); }
    std::filesystem::path dir;
};

// Captures what is written to file descriptor 2 while it lives.
class StderrCapture {
public:
    StderrCapture() {
        // Text buffered earlier goes to the real stderr, not into the capture.
        std::fflush(stderr);
        m_saved = ::dup(2);
        m_file = std::tmpfile();
        ::dup2(::fileno(m_file), 2);
    }
    ~StderrCapture() { Stop(); }
    // Restores descriptor 2 and returns the text. m_saved turns -1 on the first call, so a later
    // one, such as the destructor's, just returns the same text.
    std::string Stop() {
        if (m_saved >= 0) {
            // Must come before descriptor 2 is switched back, or buffered text would miss the
            // capture.
            std::fflush(stderr);
            ::dup2(m_saved, 2);
            ::close(m_saved);
            m_saved = -1;
            // The duplicated descriptor shares its offset with m_file, so writing left the
            // position at the end.
            std::rewind(m_file);
            char buffer[4096];
            std::size_t n = 0;
            while ((n = std::fread(buffer, 1, sizeof buffer, m_file)) > 0) m_text.append(buffer, n);
            std::fclose(m_file);
        }
        return m_text;
    }

private:
    int m_saved = -1;
    std::FILE* m_file = nullptr;
    std::string m_text;
};

} // namespace TestSupport
