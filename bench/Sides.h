// One way of doing the benchmark's work: through Nimbrel, directly against libxml2/libxslt, or with
// pugixml. Every side does exactly the same work on the same data, so the harness can time them in
// the same round. A member a side cannot do returns std::nullopt; a failed one returns kFailed.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Bench {

// The answer of an operation that failed (distinct from every checksum the harness compares).
inline constexpr std::uint64_t kFailed = ~std::uint64_t{0};

// The three sides, in the order of the table's columns.
enum SideId { kNimbrel = 0, kLibxml2 = 1, kPugixml = 2, kSides = 3 };

// The queries of the SelectNodes rows, with the namespace the third one needs.
inline constexpr const char* kQueries[] = {"//price", "//record[@kind='b']", "//m:note"};
inline constexpr const char* kMetaPrefix = "m";
inline constexpr const char* kMetaUri = "urn:nimbrel:bench:meta";

// Operations of the large document. Each runs in a process of its own that holds that document.
class LargeSide {
public:
    virtual ~LargeSide() = default;
    // Opens the file; the answer is 1.
    virtual std::optional<std::uint64_t> Open(const std::string& path) = 0;
    // Untimed, after Open: the settings the later operations need, and the medium document opened for
    // the second walk (the two walks then run in the same process).
    virtual void Prepare(const std::string& medium) = 0;
    // Number of nodes selected by kQueries[which] from the root element.
    virtual std::optional<std::uint64_t> Select(int which) = 0;
    // Visit every record of the large or the medium document through the list of the root's children;
    // the answer is their number.
    virtual std::optional<std::uint64_t> Walk() = 0;
    virtual std::optional<std::uint64_t> WalkMedium() = 0;
    // Writes the document to path, flushed to disk; the answer is the size of the file.
    virtual std::optional<std::uint64_t> Save(const std::string& path) = 0;
    // Writes the document indented in ISO-8859-1 to path; the answer is the size of the file.
    virtual std::optional<std::uint64_t> SaveFormatted(const std::string& path) = 0;
    // Drops the document.
    virtual std::optional<std::uint64_t> Close() = 0;
};

// Operations timed in the harness's own process, on the small and medium documents.
class LocalSide {
public:
    virtual ~LocalSide() = default;

    // The small document: its records become the targets of the per-call loops. Returns their number.
    virtual int LoadSmall(const std::string& path) = 0;

    // The per-call rows (kPerCallRows below): each runs reps passes over the small document's records, one
    // call per record and pass, and answers something every pass adds to. A side without that call keeps
    // the default.
    virtual std::optional<std::uint64_t> GetChild(int /*reps*/) { return std::nullopt; }
    virtual std::optional<std::uint64_t> GetValueInt(int /*reps*/) { return std::nullopt; }
    virtual std::optional<std::uint64_t> GetAttributeInt(int /*reps*/) { return std::nullopt; }
    virtual std::optional<std::uint64_t> SetValueInt(int /*reps*/) { return std::nullopt; }
    virtual std::optional<std::uint64_t> SetAttributeInt(int /*reps*/) { return std::nullopt; }
    // Each record's children, first child then next sibling until there is none; answers the steps.
    virtual std::optional<std::uint64_t> WalkSiblings(int /*reps*/) { return std::nullopt; }
    // The list of each record's attributes, each visited; answers the attributes visited.
    virtual std::optional<std::uint64_t> AttributeList(int /*reps*/) { return std::nullopt; }
    // Moves the last child of each record of a copy of the small document before its first (the
    // children turn round); answers the moves made.
    virtual std::optional<std::uint64_t> InsertBeforeMove(int /*reps*/) { return std::nullopt; }
    // Each record's markup as a string; answers how many begin with kRecordStart and end with kRecordEnd.
    virtual std::optional<std::uint64_t> GetXml(int /*reps*/) { return std::nullopt; }
    // kNumberExpr and kStringExpr evaluated with each record as context, each compiled per call; answer
    // the sum of the numbers and of the strings' lengths.
    virtual std::optional<std::uint64_t> EvaluateNumber(int /*reps*/) { return std::nullopt; }
    virtual std::optional<std::uint64_t> EvaluateString(int /*reps*/) { return std::nullopt; }

    // The medium document, for the transform.
    virtual void LoadMedium(const std::string& path) = 0;

    // An element with many children, built untimed from xml; RemoveChildren then empties it.
    virtual void BuildWide(const std::string& xml) = 0;
    virtual std::optional<std::uint64_t> RemoveChildren() = 0;
    virtual void DropWide() = 0;

    // Base64 of the bytes; the answers are the length of the text and the number of decoded bytes.
    virtual void SetBinary(const std::vector<std::uint8_t>& bytes) = 0;
    virtual std::optional<std::uint64_t> Base64Encode() = 0;
    virtual std::optional<std::uint64_t> Base64Decode() = 0;

    // Compiles the stylesheet once (untimed); Transform applies it to the medium document into path.
    virtual void LoadStylesheet(const std::string& path) = 0;
    virtual std::optional<std::uint64_t> Transform(const std::string& path) = 0;
};

// One row of the table per entry, in this order, each timed per call against pugixml's counterpart.
// A new row is an entry here, a member of LocalSide above, and its override in SideNimbrel.cpp and
// SidePugixml.cpp (and in SideLibxml2.cpp when libxml2 has the call).
struct PerCallRow {
    const char* operation; // the Nimbrel call, as the table names it
    const char* peer;      // pugixml's counterpart, as the target names it
    std::optional<std::uint64_t> (LocalSide::*run)(int reps);
    // The answer per pass is the number of calls made (a walk makes several per record); otherwise one
    // call per record and pass.
    bool answerCountsCalls = false;
};
inline constexpr PerCallRow kPerCallRows[] = {
    {"`GetChild` by name", "`child()`", &LocalSide::GetChild},
    {"`GetValue` as int", "`text().as_int()`", &LocalSide::GetValueInt},
    {"`GetAttribute` as int", "`attribute().as_int()`", &LocalSide::GetAttributeInt},
    {"`SetValue` int", "`text().set()`", &LocalSide::SetValueInt},
    {"`SetAttribute` int", "`attribute().set_value()`", &LocalSide::SetAttributeInt},
    {"walk: `GetFirstChild`, then `GetNextSibling`", "`first_child()`, `next_sibling()`", &LocalSide::WalkSiblings,
     true},
    {"`GetAttributes` + iteration", "`attributes()`", &LocalSide::AttributeList},
    {"`InsertBefore` of a sibling (a move)", "`insert_move_before()`", &LocalSide::InsertBeforeMove},
    {"`GetXml` of a record", "`print()` to a string", &LocalSide::GetXml},
    {"`Evaluate` as number `count(*)`", "`xpath_query::evaluate_number()`", &LocalSide::EvaluateNumber},
    {"`Evaluate` as string `name`", "`xpath_query::evaluate_string()`", &LocalSide::EvaluateString},
};

std::unique_ptr<LargeSide> MakeNimbrelLarge();
std::unique_ptr<LocalSide> MakeNimbrelLocal();
// defaultParse: libxml2's default options (the Open row), otherwise those that give Nimbrel's tree.
std::unique_ptr<LargeSide> MakeLibxml2Large(bool defaultParse);
std::unique_ptr<LocalSide> MakeLibxml2Local();
std::unique_ptr<LargeSide> MakePugixmlLarge();
std::unique_ptr<LocalSide> MakePugixmlLocal();

// Names of the small document's record children the per-call rows use.
inline constexpr const char* kChildName = "city";     // GetChild: the fifth of 8 to 12 children
inline constexpr const char* kIntChildName = "qty";   // GetValue(int)
inline constexpr const char* kSetChildName = "level"; // SetValue(int)
inline constexpr const char* kIntAttrName = "id";     // GetAttribute(int)
inline constexpr const char* kSetAttrName = "score";  // SetAttribute(int)
inline constexpr std::string_view kRecordStart = "<record ", kRecordEnd = "</record>"; // GetXml
inline constexpr const char* kNumberExpr = "count(*)"; // Evaluate as a number: the record's children
inline constexpr const char* kStringExpr = "name";     // Evaluate as a string: the text of its name

// Keeps the compiler from dropping work whose result is otherwise unused.
template <class T> inline void Keep(const T& value) { asm volatile("" : : "r,m"(value) : "memory"); }

// Replaces path safely: the bytes written to fd (a temporary beside path) are flushed and renamed over
// it. The same durability Nimbrel's saves give, for the sides that write files directly.
int OpenTemporary(const std::string& path, std::string& temp);
bool CommitTemporary(int fd, const std::string& temp, const std::string& path);
std::uint64_t FileSize(const std::string& path);

} // namespace Bench
