// The benchmark's work with pugixml, a tree built for speed: the yardstick for the per-call rows.
#include "Sides.h"

#include <pugixml.hpp>

#include <cerrno>
#include <unistd.h>

namespace Bench {

namespace {

// Writes pugixml's output to a file descriptor, remembering a failed write.
class FdWriter final : public pugi::xml_writer {
public:
    explicit FdWriter(int fd) : m_fd(fd) {}
    // The interface returns nothing to pugixml, so a failure is stored in m_ok, and any later
    // chunk is then skipped by the loop condition.
    void write(const void* data, size_t size) override {
        const auto* p = static_cast<const char*>(data);
        while (size > 0 && m_ok) {
            // The system may accept fewer bytes than asked. If it takes 4 of 10, p advances by 4
            // and the loop goes on with the remaining 6.
            const ssize_t n = ::write(m_fd, p, size);
            // A signal interrupted the call before anything was written, so the same bytes are
            // tried again.
            if (n < 0 && errno == EINTR) continue;
            // Zero counts as failure too; without that, a descriptor that accepts nothing would
            // keep the loop spinning.
            if (n <= 0)
                m_ok = false;
            else
                p += n, size -= static_cast<size_t>(n);
        }
    }
    bool Ok() const { return m_ok; }

private:
    // Not owned: the writer does not close it, and Save passes it on to CommitTemporary.
    int m_fd;
    bool m_ok = true;
};

// Collects pugixml's output in a string, as a caller who wants the markup as text writes it.
class StringWriter final : public pugi::xml_writer {
public:
    void write(const void* data, size_t size) override { text.append(static_cast<const char*>(data), size); }
    std::string text;
};

std::uint64_t WalkChildren(const pugi::xml_document& doc) {
    std::uint64_t n = 0;
    for (pugi::xml_node c : doc.document_element().children()) {
        // children() also yields text and other node kinds, which must not count as records.
        if (c.type() != pugi::node_element) continue;
        Keep(c);
        ++n;
    }
    return n;
}

// The query string is compiled anew on each call. The queries begin with "//", so they search the
// whole document although the context node is the root element.
std::uint64_t Count(const pugi::xml_document& doc, const char* query) {
    // pugixml's XPath has no namespace bindings: "m:note" matches the name as written, which selects
    // the same nodes in these documents.
    return doc.document_element().select_nodes(query).size();
}

class Large final : public LargeSide {
public:
    std::optional<std::uint64_t> Open(const std::string& path) override {
        // The parse result converts to true only when the whole file was parsed without error.
        return m_doc.load_file(path.c_str()) ? 1 : kFailed;
    }

    std::optional<std::uint64_t> Select(int which) override { return Count(m_doc, kQueries[which]); }
    void Prepare(const std::string& medium) override { m_medium.load_file(medium.c_str()); }

    std::optional<std::uint64_t> Walk() override { return WalkChildren(m_doc); }
    std::optional<std::uint64_t> WalkMedium() override { return WalkChildren(m_medium); }

    std::optional<std::uint64_t> Save(const std::string& path) override {
        return SaveSafely(path, "", pugi::format_raw, pugi::encoding_utf8);
    }

    std::optional<std::uint64_t> SaveFormatted(const std::string& path) override {
        return SaveSafely(path, "  ", pugi::format_indent, pugi::encoding_latin1);
    }

    std::optional<std::uint64_t> Close() override {
        m_doc.reset();
        return 0;
    }

private:
    // Replaces path as the other sides do: a temporary beside it, flushed to disk, renamed over it.
    std::optional<std::uint64_t> SaveSafely(const std::string& path, const char* indent, unsigned flags,
                                            pugi::xml_encoding encoding) {
        std::string temp;
        const int fd = OpenTemporary(path, temp);
        if (fd < 0) return kFailed;
        FdWriter writer(fd);
        m_doc.save(writer, indent, flags, encoding);
        return CommitTemporary(fd, temp, path) && writer.Ok() ? FileSize(path) : kFailed;
    }

    pugi::xml_document m_doc, m_medium;
};

class Local final : public LocalSide {
public:
    int LoadSmall(const std::string& path) override {
        m_small.load_file(path.c_str());
        for (pugi::xml_node c : m_small.document_element().children()) {
            if (c.type() != pugi::node_element) continue;
            m_records.push_back(c);
            m_ints.push_back(c.child(kIntChildName));
            m_sets.push_back(c.child(kSetChildName));
        }
        m_edit.load_file(path.c_str());
        for (pugi::xml_node c : m_edit.document_element().children())
            if (c.type() == pugi::node_element) m_editRecords.push_back(c);
        return static_cast<int>(m_records.size());
    }

    std::optional<std::uint64_t> GetChild(int reps) override {
        std::uint64_t found = 0;
        for (int r = 0; r < reps; ++r)
            for (pugi::xml_node rec : m_records) {
                pugi::xml_node c = rec.child(kChildName);
                Keep(c);
                // A failed lookup returns an empty handle, which adds 0.
                found += !c.empty();
            }
        return found;
    }

    // The number is parsed from the node's text on each call, since pugixml stores values as
    // strings. Missing text yields the default 0 and leaves the sum unchanged.
    std::optional<std::uint64_t> GetValueInt(int reps) override {
        std::uint64_t sum = 0;
        for (int r = 0; r < reps; ++r)
            for (pugi::xml_node node : m_ints) sum += static_cast<std::uint64_t>(node.text().as_int(0));
        return sum;
    }

    std::optional<std::uint64_t> GetAttributeInt(int reps) override {
        std::uint64_t sum = 0;
        for (int r = 0; r < reps; ++r)
            for (pugi::xml_node rec : m_records)
                sum += static_cast<std::uint64_t>(rec.attribute(kIntAttrName).as_int(0));
        return sum;
    }

    std::optional<std::uint64_t> SetValueInt(int reps) override {
        std::uint64_t ok = 0;
        // Starts at 0 in each call and grows with each node, the same sequence that the Nimbrel
        // side writes.
        int value = 0;
        for (int r = 0; r < reps; ++r)
            for (pugi::xml_node node : m_sets) ok += node.text().set(value++);
        return ok;
    }

    std::optional<std::uint64_t> SetAttributeInt(int reps) override {
        std::uint64_t ok = 0;
        // A record without the attribute still uses up a number. With three records of which the
        // second lacks it, one pass stores 0 and 2 and returns 2.
        int value = 0;
        for (int r = 0; r < reps; ++r)
            for (pugi::xml_node rec : m_records) ok += rec.attribute(kSetAttrName).set_value(value++);
        return ok;
    }

    std::optional<std::uint64_t> WalkSiblings(int reps) override {
        std::uint64_t steps = 0;
        for (int r = 0; r < reps; ++r)
            for (pugi::xml_node rec : m_records)
                for (pugi::xml_node c = rec.first_child();; c = c.next_sibling()) {
                    ++steps;
                    if (c.empty()) break;
                    Keep(c);
                }
        return steps;
    }

    std::optional<std::uint64_t> AttributeList(int reps) override {
        std::uint64_t seen = 0;
        for (int r = 0; r < reps; ++r)
            for (pugi::xml_node rec : m_records)
                for (pugi::xml_attribute a : rec.attributes()) {
                    Keep(a);
                    seen += !a.empty();
                }
        return seen;
    }

    std::optional<std::uint64_t> InsertBeforeMove(int reps) override {
        std::uint64_t moved = 0;
        for (int r = 0; r < reps; ++r)
            for (pugi::xml_node rec : m_editRecords)
                moved += !rec.insert_move_before(rec.last_child(), rec.first_child()).empty();
        return moved;
    }

    // Written as Nimbrel writes an element: no indentation, UTF-8.
    std::optional<std::uint64_t> GetXml(int reps) override {
        std::uint64_t whole = 0;
        for (int r = 0; r < reps; ++r)
            for (pugi::xml_node rec : m_records) {
                StringWriter writer;
                rec.print(writer, "", pugi::format_raw, pugi::encoding_utf8);
                const std::string_view xml = writer.text;
                whole += xml.starts_with(kRecordStart) && xml.ends_with(kRecordEnd);
            }
        return whole;
    }

    // The queries were compiled once: Nimbrel keeps the expressions it compiled, too.
    std::optional<std::uint64_t> EvaluateNumber(int reps) override {
        std::uint64_t sum = 0;
        for (int r = 0; r < reps; ++r)
            for (pugi::xml_node rec : m_records) sum += static_cast<std::uint64_t>(m_numberQuery.evaluate_number(rec));
        return sum;
    }

    std::optional<std::uint64_t> EvaluateString(int reps) override {
        std::uint64_t length = 0;
        for (int r = 0; r < reps; ++r)
            for (pugi::xml_node rec : m_records) length += m_stringQuery.evaluate_string(rec).size();
        return length;
    }

    // pugixml has no transform: the medium document is not needed.
    void LoadMedium(const std::string&) override {}

    void BuildWide(const std::string& xml) override {
        // load_buffer parses a private copy, so xml need not outlive this call.
        m_wide.load_buffer(xml.data(), xml.size());
        // Reset because the loop below adds to it; otherwise a second BuildWide would include the
        // first one's children.
        m_wideCount = 0;
        for (pugi::xml_node c : m_wide.document_element().children()) m_wideCount += c.type() == pugi::node_element;
    }

    // pugixml's removal is one call; the number of children was counted untimed.
    std::optional<std::uint64_t> RemoveChildren() override {
        // The call returns false for a null root element, as after a parse that produced none.
        return m_wide.document_element().remove_children() ? m_wideCount : kFailed;
    }

    void DropWide() override { m_wide.reset(); }

    // This side offers no Base64, so the bytes are ignored and both operations answer nullopt,
    // which is distinct from kFailed.
    void SetBinary(const std::vector<std::uint8_t>&) override {}
    std::optional<std::uint64_t> Base64Encode() override { return std::nullopt; }
    std::optional<std::uint64_t> Base64Decode() override { return std::nullopt; }

    void LoadStylesheet(const std::string&) override {}
    std::optional<std::uint64_t> Transform(const std::string&) override { return std::nullopt; }

private:
    pugi::xml_document m_small, m_edit, m_wide;
    std::vector<pugi::xml_node> m_records, m_ints, m_sets, m_editRecords;
    const pugi::xpath_query m_numberQuery{kNumberExpr}, m_stringQuery{kStringExpr};
    std::uint64_t m_wideCount = 0;
};

} // namespace

// Large and Local here share their names with the Nimbrel side's classes. The unnamed namespaces
// keep them apart, and callers reach them only through these factories.
std::unique_ptr<LargeSide> MakePugixmlLarge() { return std::make_unique<Large>(); }
std::unique_ptr<LocalSide> MakePugixmlLocal() { return std::make_unique<Local>(); }

} // namespace Bench
