// The benchmark's work written directly against libxml2 and libxslt, the way a careful C programmer
// would: the yardstick for Nimbrel's overhead.
#include "Sides.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlsave.h>
#include <libxml/xmlwriter.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>
#include <libxslt/transform.h>
#include <libxslt/xsltInternals.h>
#include <libxslt/xsltutils.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace Bench {

namespace {

const xmlChar* X(const char* s) { return reinterpret_cast<const xmlChar*>(s); }

// The options Nimbrel's Open uses, which give the same tree (blank text between elements dropped,
// short text inside its node).
constexpr int kSameTree = XML_PARSE_NOENT | XML_PARSE_NOBLANKS | XML_PARSE_HUGE | XML_PARSE_NONET | XML_PARSE_COMPACT;

// Reads a leading integer after optional blanks and ignores what follows it: " 42kg" gives 42.
// Null, text without a number and a number too large for int all give def, because from_chars
// leaves value alone when it fails. The blanks are skipped by hand since from_chars does not
// accept them.
int ParseInt(const xmlChar* text, int def) {
    if (!text) return def;
    const char* s = reinterpret_cast<const char*>(text);
    while (*s == ' ' || *s == '\t' || *s == '\n' || *s == '\r') ++s;
    int value = def;
    std::from_chars(s, s + std::strlen(s), value);
    return value;
}

// Gives the number of nodes selected, 0 for a result without a node set, and kFailed if the
// context cannot be made or the query cannot be evaluated.
std::uint64_t Count(xmlDocPtr doc, const char* query) {
    xmlXPathContextPtr ctx = xmlXPathNewContext(doc);
    if (!ctx) return kFailed;
    // Relative queries start from the root element.
    ctx->node = xmlDocGetRootElement(doc);
    // XPath looks prefixes up in the context, not in the document's own declarations, so a query
    // using this prefix would fail without the registration.
    xmlXPathRegisterNs(ctx, X(kMetaPrefix), X(kMetaUri));
    xmlXPathObjectPtr result = xmlXPathEvalExpression(X(query), ctx);
    std::uint64_t n = kFailed;
    if (result) n = result->nodesetval ? static_cast<std::uint64_t>(result->nodesetval->nodeNr) : 0;
    xmlXPathFreeObject(result);
    xmlXPathFreeContext(ctx);
    return n;
}

// Visits only the direct children of the root and counts the elements among them. The document
// must be loaded and have a root.
std::uint64_t WalkChildren(xmlDocPtr doc) {
    std::uint64_t n = 0;
    for (xmlNodePtr c = xmlDocGetRootElement(doc)->children; c; c = c->next) {
        // Text and comments are siblings of the elements in the same list; a default parse also
        // keeps the line breaks between records there.
        if (c->type != XML_ELEMENT_NODE) continue;
        Keep(c);
        ++n;
    }
    return n;
}

// The Open row compares with libxml2's default parse; every other row works on the tree Nimbrel holds
// (blank text between elements dropped), parsed in a process of its own so that its memory is laid out
// as a first parse lays it out.
class Large final : public LargeSide {
public:
    explicit Large(bool defaultParse) : m_options(defaultParse ? 0 : kSameTree) {}
    // xmlFreeDoc accepts null, so a document that was never loaded or is already closed needs no
    // test.
    ~Large() override {
        xmlFreeDoc(m_doc);
        xmlFreeDoc(m_medium);
    }

    // The new tree replaces the pointer without freeing an old one, so Close has to come before a
    // second Open.
    std::optional<std::uint64_t> Open(const std::string& path) override {
        m_doc = xmlReadFile(path.c_str(), nullptr, m_options);
        return m_doc ? 1 : kFailed;
    }

    // which is used as an index without a check, so it must be valid for kQueries.
    std::optional<std::uint64_t> Select(int which) override { return Count(m_doc, kQueries[which]); }
    // The medium document gets the same tree options whatever the constructor was told.
    void Prepare(const std::string& medium) override { m_medium = xmlReadFile(medium.c_str(), nullptr, kSameTree); }

    std::optional<std::uint64_t> Walk() override { return WalkChildren(m_doc); }
    std::optional<std::uint64_t> WalkMedium() override { return WalkChildren(m_medium); }

    std::optional<std::uint64_t> Save(const std::string& path) override {
        return SaveSafely(path, [&](const char* temp) { return xmlSaveFile(temp, m_doc) >= 0; });
    }

    std::optional<std::uint64_t> SaveFormatted(const std::string& path) override {
        return SaveSafely(path,
                          [&](const char* temp) { return xmlSaveFormatFileEnc(temp, m_doc, "ISO-8859-1", 1) >= 0; });
    }

    std::optional<std::uint64_t> Close() override {
        xmlFreeDoc(m_doc);
        // Cleared so that the destructor does not free the tree a second time.
        m_doc = nullptr;
        return 0;
    }

private:
    // Replaces path as Nimbrel does: save writes a temporary beside it (through a handle of libxml2's own;
    // fsync on this one flushes the same file), which is flushed to disk and renamed over it.
    template <class Write> static std::optional<std::uint64_t> SaveSafely(const std::string& path, Write&& save) {
        std::string temp;
        const int fd = OpenTemporary(path, temp);
        if (fd < 0) return kFailed;
        const bool ok = save(temp.c_str());
        return CommitTemporary(fd, temp, path) && ok ? FileSize(path) : kFailed;
    }

    int m_options;
    xmlDocPtr m_doc = nullptr;
    xmlDocPtr m_medium = nullptr;
};

class Local final : public LocalSide {
public:
    ~Local() override {
        xmlXPathFreeCompExpr(m_numberQuery);
        xmlXPathFreeCompExpr(m_stringQuery);
        xmlXPathFreeContext(m_xpath);
        xmlFreeDoc(m_small);
        xmlFreeDoc(m_edit);
        xmlFreeDoc(m_medium);
        xmlFreeDoc(m_wide);
        if (m_style) xsltFreeStylesheet(m_style);
    }

    int LoadSmall(const std::string& path) override {
        m_small = xmlReadFile(path.c_str(), nullptr, kSameTree);
        for (xmlNodePtr c = xmlDocGetRootElement(m_small)->children; c; c = c->next) {
            if (c->type != XML_ELEMENT_NODE) continue;
            m_records.push_back(c);
            m_ints.push_back(Child(c, kIntChildName));
            m_sets.push_back(Child(c, kSetChildName));
        }
        m_edit = xmlReadFile(path.c_str(), nullptr, kSameTree);
        for (xmlNodePtr c = xmlDocGetRootElement(m_edit)->children; c; c = c->next)
            if (c->type == XML_ELEMENT_NODE) m_editRecords.push_back(c);
        m_xpath = xmlXPathNewContext(m_small);
        m_numberQuery = xmlXPathCompile(X(kNumberExpr));
        m_stringQuery = xmlXPathCompile(X(kStringExpr));
        return static_cast<int>(m_records.size());
    }

    std::optional<std::uint64_t> GetChild(int reps) override {
        std::uint64_t found = 0;
        for (int r = 0; r < reps; ++r)
            for (xmlNodePtr rec : m_records) {
                xmlNodePtr c = Child(rec, kChildName);
                Keep(c);
                // The total counts every repetition: 10 passes over 1000 records that all have the
                // child give 10000.
                found += c != nullptr;
            }
        return found;
    }

    std::optional<std::uint64_t> GetValueInt(int reps) override {
        std::uint64_t sum = 0;
        for (int r = 0; r < reps; ++r)
            for (xmlNodePtr node : m_ints) {
                // The content comes back as a new string that the caller must free. A null node
                // gives null, which ParseInt turns into 0.
                xmlChar* text = xmlNodeGetContent(node);
                // A negative value wraps around in the unsigned sum, which is well defined, so
                // equal inputs still give equal totals.
                sum += static_cast<std::uint64_t>(ParseInt(text, 0));
                xmlFree(text);
            }
        return sum;
    }

    std::optional<std::uint64_t> GetAttributeInt(int reps) override {
        std::uint64_t sum = 0;
        for (int r = 0; r < reps; ++r)
            for (xmlNodePtr rec : m_records) {
                // Also a copy to be freed, and null when the attribute is missing, which adds 0.
                xmlChar* text = xmlGetProp(rec, X(kIntAttrName));
                sum += static_cast<std::uint64_t>(ParseInt(text, 0));
                xmlFree(text);
            }
        return sum;
    }

    std::optional<std::uint64_t> SetValueInt(int reps) override {
        std::uint64_t ok = 0;
        // Runs on across the passes, so no pass repeats the values of the one before: with 1000
        // records the second pass writes 1000 to 1999.
        int value = 0;
        for (int r = 0; r < reps; ++r)
            for (xmlNodePtr node : m_sets) {
                // An int needs at most 11 characters, sign included; to_chars gets 15 so that
                // there is room for the terminator.
                char buf[16];
                *std::to_chars(buf, buf + 15, value++).ptr = '\0';
                // This replaces the text below the node, not the node itself, so the pointers in
                // m_sets stay valid. The function expects escaped content, and digits need no
                // escaping.
                xmlNodeSetContent(node, X(buf));
                ++ok;
            }
        return ok;
    }

    std::optional<std::uint64_t> SetAttributeInt(int reps) override {
        std::uint64_t ok = 0;
        int value = 0;
        for (int r = 0; r < reps; ++r)
            for (xmlNodePtr rec : m_records) {
                char buf[16];
                *std::to_chars(buf, buf + 15, value++).ptr = '\0';
                // Adds the attribute if the record lacks it and otherwise replaces its value.
                ok += xmlSetProp(rec, X(kSetAttrName), X(buf)) != nullptr;
            }
        return ok;
    }

    std::optional<std::uint64_t> WalkSiblings(int reps) override {
        std::uint64_t steps = 0;
        for (int r = 0; r < reps; ++r)
            for (xmlNodePtr rec : m_records)
                for (xmlNodePtr c = rec->children;; c = c->next) {
                    ++steps;
                    if (!c) break;
                    Keep(c);
                }
        return steps;
    }

    std::optional<std::uint64_t> AttributeList(int reps) override {
        std::uint64_t seen = 0;
        for (int r = 0; r < reps; ++r)
            for (xmlNodePtr rec : m_records)
                for (xmlAttrPtr a = rec->properties; a; a = a->next) {
                    Keep(a);
                    ++seen;
                }
        return seen;
    }

    // xmlAddPrevSibling unlinks the node first.
    std::optional<std::uint64_t> InsertBeforeMove(int reps) override {
        std::uint64_t moved = 0;
        for (int r = 0; r < reps; ++r)
            for (xmlNodePtr rec : m_editRecords) moved += xmlAddPrevSibling(rec->children, rec->last) != nullptr;
        return moved;
    }

    std::optional<std::uint64_t> GetXml(int reps) override {
        std::uint64_t whole = 0;
        for (int r = 0; r < reps; ++r)
            for (xmlNodePtr rec : m_records) {
                xmlBufferPtr buffer = xmlBufferCreate();
                if (!buffer || xmlNodeDump(buffer, m_small, rec, 0, 0) < 0) {
                    xmlBufferFree(buffer);
                    return kFailed;
                }
                const std::string_view xml(reinterpret_cast<const char*>(xmlBufferContent(buffer)),
                                           static_cast<std::size_t>(xmlBufferLength(buffer)));
                whole += xml.starts_with(kRecordStart) && xml.ends_with(kRecordEnd);
                xmlBufferFree(buffer);
            }
        return whole;
    }

    // One context and the compiled expressions, made once: Nimbrel keeps both, too.
    std::optional<std::uint64_t> EvaluateNumber(int reps) override {
        std::uint64_t sum = 0;
        for (int r = 0; r < reps; ++r)
            for (xmlNodePtr rec : m_records) {
                xmlXPathObjectPtr value = Evaluate(m_numberQuery, rec);
                if (!value) return kFailed;
                sum += static_cast<std::uint64_t>(xmlXPathCastToNumber(value));
                xmlXPathFreeObject(value);
            }
        return sum;
    }

    std::optional<std::uint64_t> EvaluateString(int reps) override {
        std::uint64_t length = 0;
        for (int r = 0; r < reps; ++r)
            for (xmlNodePtr rec : m_records) {
                xmlXPathObjectPtr value = Evaluate(m_stringQuery, rec);
                xmlChar* text = value ? xmlXPathCastToString(value) : nullptr;
                xmlXPathFreeObject(value);
                if (!text) return kFailed;
                length += std::strlen(reinterpret_cast<const char*>(text));
                xmlFree(text);
            }
        return length;
    }

    void LoadMedium(const std::string& path) override { m_medium = xmlReadFile(path.c_str(), nullptr, kSameTree); }

    void BuildWide(const std::string& xml) override {
        m_wide = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr, kSameTree);
    }

    // Empties the tree made by BuildWide, so each further round needs DropWide and a new
    // BuildWide. All child nodes are counted, whatever their type.
    std::optional<std::uint64_t> RemoveChildren() override {
        xmlNodePtr root = xmlDocGetRootElement(m_wide);
        std::uint64_t n = 0;
        while (xmlNodePtr c = root->children) {
            // xmlFreeNode does not detach the node. Unlinking first moves root->children on to the
            // next sibling; without it the loop would read freed memory.
            xmlUnlinkNode(c);
            xmlFreeNode(c);
            ++n;
        }
        return n;
    }

    void DropWide() override {
        xmlFreeDoc(m_wide);
        m_wide = nullptr;
    }

    // Keeps only the address, so the vector must outlive the calls to Base64Encode.
    void SetBinary(const std::vector<std::uint8_t>& bytes) override { m_bytes = &bytes; }

    // libxml2's only Base64 code is its text writer's encoder (it has no decoder).
    std::optional<std::uint64_t> Base64Encode() override {
        xmlBufferPtr buffer = xmlBufferCreate();
        xmlTextWriterPtr writer = xmlNewTextWriterMemory(buffer, 0);
        std::uint64_t n = kFailed;
        // The text is written inside an element, so the length includes 17 bytes of tags: three
        // input bytes give 4 characters of Base64 and a result of 21. The flush has to precede the
        // length, as the writer buffers its output.
        if (writer && xmlTextWriterStartElement(writer, X("Base64")) >= 0 &&
            xmlTextWriterWriteBase64(writer, reinterpret_cast<const char*>(m_bytes->data()), 0,
                                     static_cast<int>(m_bytes->size())) >= 0 &&
            xmlTextWriterEndElement(writer) >= 0 && xmlTextWriterFlush(writer) >= 0)
            n = static_cast<std::uint64_t>(xmlBufferLength(buffer));
        // The writer goes first because it may still write to the buffer while it is being freed.
        xmlFreeTextWriter(writer);
        xmlBufferFree(buffer);
        return n;
    }

    // No value, as distinct from kFailed: there is no operation here that could fail.
    std::optional<std::uint64_t> Base64Decode() override { return std::nullopt; }

    void LoadStylesheet(const std::string& path) override { m_style = xsltParseStylesheetFile(X(path.c_str())); }

    // The result goes through a stream on a second descriptor of the temporary file, which
    // CommitTemporary then flushes to disk and closes.
    std::optional<std::uint64_t> Transform(const std::string& path) override {
        xmlDocPtr result = xsltApplyStylesheet(m_style, m_medium, nullptr);
        if (!result) return kFailed;
        std::string temp;
        const int fd = OpenTemporary(path, temp);
        FILE* out = fd >= 0 ? ::fdopen(::dup(fd), "wb") : nullptr;
        bool ok = out && xsltSaveResultToFile(out, result, m_style) >= 0 && std::fflush(out) == 0;
        if (out) ok = std::fclose(out) == 0 && ok;
        xmlFreeDoc(result);
        return fd >= 0 && CommitTemporary(fd, temp, path) && ok ? FileSize(path) : kFailed;
    }

private:
    // Finds the first child element with this name, or null. Only the local name is compared, so a
    // namespaced element can match too.
    static xmlNodePtr Child(xmlNodePtr parent, const char* name) {
        for (xmlNodePtr c = parent->children; c; c = c->next)
            if (c->type == XML_ELEMENT_NODE && xmlStrEqual(c->name, X(name))) return c;
        return nullptr;
    }

    xmlXPathObjectPtr Evaluate(xmlXPathCompExprPtr query, xmlNodePtr context) {
        if (!m_xpath || !query) return nullptr;
        m_xpath->node = context;
        m_xpath->contextSize = m_xpath->proximityPosition = 1;
        return xmlXPathCompiledEval(query, m_xpath);
    }

    xmlDocPtr m_small = nullptr;
    xmlDocPtr m_edit = nullptr;
    xmlXPathContextPtr m_xpath = nullptr;
    xmlXPathCompExprPtr m_numberQuery = nullptr;
    xmlXPathCompExprPtr m_stringQuery = nullptr;
    xmlDocPtr m_medium = nullptr;
    xmlDocPtr m_wide = nullptr;
    xsltStylesheetPtr m_style = nullptr;
    std::vector<xmlNodePtr> m_records, m_ints, m_sets, m_editRecords;
    const std::vector<std::uint8_t>* m_bytes = nullptr;
};

} // namespace

std::unique_ptr<LargeSide> MakeLibxml2Large(bool defaultParse) { return std::make_unique<Large>(defaultParse); }
std::unique_ptr<LocalSide> MakeLibxml2Local() { return std::make_unique<Local>(); }

} // namespace Bench
