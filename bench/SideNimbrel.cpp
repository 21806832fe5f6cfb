// The benchmark's work through Nimbrel's public classes, written as a caller writes it.
#include "Sides.h"

#include <nimbrel/Tarn.h>

namespace Bench {

namespace {

using namespace Nimbrel;

// The benchmark's names and paths are ASCII or UTF-8; this is all the conversion they need.
std::u16string Wide(const std::string& s) {
    std::u16string out;
    // Each UTF-16 unit comes from at least one byte of input, so this capacity is enough and the
    // loop does not reallocate.
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        char32_t cp = c;
        // The lead byte tells how many continuation bytes follow, and the mask 0x3F >> extra keeps
        // its payload bits. For C3 A9, extra is 1, C3 & 0x1F gives 3, and (3 << 6) | 0x29 gives
        // U+00E9.
        int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        if (extra) cp = c & (0x3F >> extra);
        ++i;
        // The bounds test ends a sequence cut off by the end of the string, with the bits gathered
        // so far.
        for (; extra > 0 && i < s.size(); --extra, ++i) cp = (cp << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
        if (cp >= 0x10000) {
            // Code points above the 16-bit range become a surrogate pair. U+1F600 leaves 0xF600
            // after the subtraction; its upper bits 0x3D give D83D and its low ten bits 0x200 give
            // DE00.
            out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

std::uint64_t WalkChildren(CTarn& doc) {
    CTarnNodePtr root = doc.GetRoot();
    CTarnNodesPtr list = root->GetChildren();
    // Read once, before the loop. A zero or negative count skips the loop and the answer is 0.
    const std::int32_t count = list->GetCount();
    std::uint64_t n = 0;
    for (std::int32_t i = 0; i < count; ++i) {
        CTarnNodePtr item = (*list)[i];
        Keep(item.get());
        // Adds 1 for a real node and 0 for a null one, so the answer counts the nodes actually
        // reached, not the length of the list.
        n += !item->IsNull();
    }
    return n;
}

class Large final : public LargeSide {
public:
    Large() {
        // Converted once and kept in the order of kQueries, so that Select can index with the same
        // number and does no conversion of its own.
        for (const char* q : kQueries) m_queries.push_back(Wide(q));
    }

    std::optional<std::uint64_t> Open(const std::string& path) override { return m_doc.Open(Wide(path)) ? 1 : kFailed; }

    void Prepare(const std::string& medium) override {
        // Binds the prefix that the third query, "//m:note", uses; this has to happen before
        // Select(2).
        m_doc.AddSelectionNamespace(Wide(kMetaPrefix), Wide(kMetaUri));
        m_medium.Open(Wide(medium));
    }

    std::optional<std::uint64_t> Select(int which) override {
        CTarnNodesPtr list = m_doc.SelectNodes(m_queries[static_cast<std::size_t>(which)]);
        const std::int32_t n = list->GetCount();
        // A negative count is mapped explicitly: only -1 would turn into kFailed through the cast,
        // while -2 would pass as a huge but ordinary answer.
        return n < 0 ? kFailed : static_cast<std::uint64_t>(n);
    }

    std::optional<std::uint64_t> Walk() override { return WalkChildren(m_doc); }
    std::optional<std::uint64_t> WalkMedium() override { return WalkChildren(m_medium); }

    std::optional<std::uint64_t> Save(const std::string& path) override {
        // The size is read only after a successful save, so a file left at path by an earlier run
        // is not measured in its place.
        return m_doc.Save(Wide(path)) ? FileSize(path) : kFailed;
    }

    std::optional<std::uint64_t> SaveFormatted(const std::string& path) override {
        return m_doc.SaveWithFormatted(Wide(path), u"ISO-8859-1") ? FileSize(path) : kFailed;
    }

    std::optional<std::uint64_t> Close() override {
        // Only the large document is closed here; m_medium stays open until the object is
        // destroyed.
        m_doc.Close();
        return 0;
    }

private:
    CTarn m_doc, m_medium;
    std::vector<std::u16string> m_queries;
};

class Local final : public LocalSide {
public:
    int LoadSmall(const std::string& path) override {
        m_small.Open(Wide(path));
        CTarnNodesPtr list = m_small.GetRoot()->GetChildren();
        for (std::int32_t i = 0; i < list->GetCount(); ++i) {
            CTarnNodePtr rec = (*list)[i];
            m_ints.push_back(rec->GetChild(m_intChild, 0));
            m_sets.push_back(rec->GetChild(m_setChild, 0));
            m_records.push_back(std::move(rec));
        }
        m_edit.Open(Wide(path));
        CTarnNodesPtr edits = m_edit.GetRoot()->GetChildren();
        for (const CTarnNodePtr& rec : edits) m_editRecords.push_back(rec);
        return static_cast<int>(m_records.size());
    }

    std::optional<std::uint64_t> GetChild(int reps) override {
        // Counts hits over all passes: 3 passes over 100 records that all have the child give 300.
        std::uint64_t found = 0;
        for (int r = 0; r < reps; ++r)
            for (const CTarnNodePtr& rec : m_records) {
                CTarnNodePtr c = rec->GetChild(m_child);
                Keep(c.get());
                found += !c->IsNull();
            }
        return found;
    }

    std::optional<std::uint64_t> GetValueInt(int reps) override {
        std::uint64_t sum = 0;
        const int def = 0;
        // The cast makes negative values wrap modulo 2^64, which is well defined for unsigned
        // sums: -1 and 3 still add up to 2.
        for (int r = 0; r < reps; ++r)
            for (const CTarnNodePtr& node : m_ints) sum += static_cast<std::uint64_t>(node->GetValue(def));
        return sum;
    }

    std::optional<std::uint64_t> GetAttributeInt(int reps) override {
        std::uint64_t sum = 0;
        const int def = 0;
        for (int r = 0; r < reps; ++r)
            for (const CTarnNodePtr& rec : m_records)
                sum += static_cast<std::uint64_t>(rec->GetAttribute(m_intAttr, def));
        return sum;
    }

    std::optional<std::uint64_t> SetValueInt(int reps) override {
        std::uint64_t ok = 0;
        // Runs on across passes, so each call writes a new number: with 100 nodes, the first pass
        // writes 0 to 99 and the second 100 to 199. The total number of calls must fit in an int.
        int value = 0;
        for (int r = 0; r < reps; ++r)
            for (const CTarnNodePtr& node : m_sets) ok += node->SetValue(value++) != 0;
        return ok;
    }

    std::optional<std::uint64_t> SetAttributeInt(int reps) override {
        std::uint64_t ok = 0;
        int value = 0;
        for (int r = 0; r < reps; ++r)
            for (const CTarnNodePtr& rec : m_records) ok += rec->SetAttribute(m_setAttr, value++) != 0;
        return ok;
    }

    std::optional<std::uint64_t> WalkSiblings(int reps) override {
        std::uint64_t steps = 0;
        for (int r = 0; r < reps; ++r)
            for (const CTarnNodePtr& rec : m_records)
                for (CTarnNodePtr c = rec->GetFirstChild();; c = c->GetNextSibling()) {
                    ++steps;
                    if (c->IsNull()) break;
                    Keep(c.get());
                }
        return steps;
    }

    std::optional<std::uint64_t> AttributeList(int reps) override {
        std::uint64_t seen = 0;
        for (int r = 0; r < reps; ++r)
            for (const CTarnNodePtr& rec : m_records)
                for (const CTarnNodePtr& a : rec->GetAttributes()) {
                    Keep(a.get());
                    seen += !a->IsNull();
                }
        return seen;
    }

    std::optional<std::uint64_t> InsertBeforeMove(int reps) override {
        std::uint64_t moved = 0;
        for (int r = 0; r < reps; ++r)
            for (const CTarnNodePtr& rec : m_editRecords) {
                CTarnNodePtr last = rec->GetLastChild();
                moved += rec->GetFirstChild()->InsertBefore(*last) != 0;
            }
        return moved;
    }

    std::optional<std::uint64_t> GetXml(int reps) override {
        std::uint64_t whole = 0;
        for (int r = 0; r < reps; ++r)
            for (const CTarnNodePtr& rec : m_records) {
                const std::u16string xml = rec->GetXml();
                whole += xml.starts_with(m_recordStart) && xml.ends_with(m_recordEnd);
            }
        return whole;
    }

    std::optional<std::uint64_t> EvaluateNumber(int reps) override {
        std::uint64_t sum = 0;
        for (int r = 0; r < reps; ++r)
            for (const CTarnNodePtr& rec : m_records) {
                double value = 0;
                if (!rec->Evaluate(m_numberExpr, value)) return kFailed;
                sum += static_cast<std::uint64_t>(value);
            }
        return sum;
    }

    std::optional<std::uint64_t> EvaluateString(int reps) override {
        std::uint64_t length = 0;
        for (int r = 0; r < reps; ++r)
            for (const CTarnNodePtr& rec : m_records) {
                std::u16string value;
                if (!rec->Evaluate(m_stringExpr, value)) return kFailed;
                length += value.size();
            }
        return length;
    }

    void LoadMedium(const std::string& path) override { m_medium.Open(Wide(path)); }

    void BuildWide(const std::string& xml) override {
        m_wide.LoadXml(Wide(xml));
        CTarnNodesPtr list = m_wide.GetRoot()->GetChildren();
        // Taken while the children still exist, since RemoveChildren has to answer with it after
        // they are gone.
        m_wideCount = static_cast<std::uint64_t>(list->GetCount());
    }

    // RemoveChildren reports no number; the children were counted untimed.
    std::optional<std::uint64_t> RemoveChildren() override {
        return m_wide.GetRoot()->RemoveChildren() ? m_wideCount : kFailed;
    }

    void DropWide() override { m_wide.Close(); }

    // Keeps a pointer to the caller's vector, not a copy, so the vector must outlive the last
    // Base64Encode. Its size must fit in 32 signed bits. The text and the output buffer for
    // Base64Decode are prepared here as well.
    void SetBinary(const std::vector<std::uint8_t>& bytes) override {
        m_bytes = &bytes;
        m_binaryDoc.Create();
        m_text = m_binaryDoc.Base64Encode(bytes.data(), static_cast<std::int32_t>(bytes.size()));
        m_decoded.assign(bytes.size(), 0);
    }

    std::optional<std::uint64_t> Base64Encode() override {
        const std::u16string text =
            m_binaryDoc.Base64Encode(m_bytes->data(), static_cast<std::int32_t>(m_bytes->size()));
        // An empty text is taken as the sign of failure, so the input must be one whose encoding
        // is not empty.
        return text.empty() ? kFailed : text.size();
    }

    // A caller that knows the length passes a buffer of that capacity and decodes in one call.
    std::optional<std::uint64_t> Base64Decode() override {
        // Starts again from the full buffer on each call; what it holds after the call is the
        // answer.
        std::int32_t size = static_cast<std::int32_t>(m_decoded.size());
        if (!m_binaryDoc.Base64Decode(m_text, m_decoded.data(), size)) return kFailed;
        Keep(m_decoded.data());
        return static_cast<std::uint64_t>(size);
    }

    void LoadStylesheet(const std::string& path) override { m_xsl.Open(Wide(path)); }

    std::optional<std::uint64_t> Transform(const std::string& path) override {
        // Takes its input from m_medium and m_xsl, so LoadMedium and LoadStylesheet must both have
        // run.
        return m_xsl.TransformToFile(m_medium, Wide(path)) ? FileSize(path) : kFailed;
    }

private:
    const std::u16string m_child = Wide(kChildName);
    const std::u16string m_intChild = Wide(kIntChildName);
    const std::u16string m_setChild = Wide(kSetChildName);
    const std::u16string m_intAttr = Wide(kIntAttrName);
    const std::u16string m_setAttr = Wide(kSetAttrName);
    const std::u16string m_numberExpr = Wide(kNumberExpr);
    const std::u16string m_stringExpr = Wide(kStringExpr);
    const std::u16string m_recordStart = Wide(std::string(kRecordStart));
    const std::u16string m_recordEnd = Wide(std::string(kRecordEnd));
    CTarn m_small, m_edit, m_medium, m_wide, m_binaryDoc;
    CXsl m_xsl;
    std::vector<CTarnNodePtr> m_records, m_ints, m_sets, m_editRecords;
    std::uint64_t m_wideCount = 0;
    const std::vector<std::uint8_t>* m_bytes = nullptr;
    std::u16string m_text;
    std::vector<std::uint8_t> m_decoded;
};

} // namespace

std::unique_ptr<LargeSide> MakeNimbrelLarge() { return std::make_unique<Large>(); }
std::unique_ptr<LocalSide> MakeNimbrelLocal() { return std::make_unique<Local>(); }

} // namespace Bench
