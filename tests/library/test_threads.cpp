// Separate documents on separate threads: every kind of call at once, each thread on its own objects.
// Run under ThreadSanitizer by ./check --tsan; in the other builds it checks the results.
#include "TestSupport.h"

#include <atomic>
#include <latch>
#include <thread>
#include <vector>

using namespace Nimbrel;
using namespace TestSupport;

namespace {

class Threads : public TempDir {};

// The output has the form who:items:tokens. document('data.xml') is resolved from the stylesheet's
// own address, so data.xml must lie beside s.xsl and not beside the document being transformed.
const std::string kStylesheet =
    "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\""
    " xmlns:str=\"http://exslt.org/strings\"><xsl:output method=\"text\"/><xsl:param name=\"who\"/>"
    "<xsl:template match=\"/\"><xsl:value-of select=\"$who\"/>:<xsl:value-of select=\"count(//item)\"/>:"
    "<xsl:value-of select=\"count(str:tokenize(document('data.xml')/d, ','))\"/></xsl:template>"
    "</xsl:stylesheet>";

// One thread's round of work on its own documents; the first wrong result, or "" when all were right.
std::string Round(const std::filesystem::path& dir, int thread, int round) {
    // The mark names thread and round, such as 2-5, so a result from another thread or an earlier
    // round is recognised as wrong.
    const std::string who = std::to_string(thread) + "-" + std::to_string(round);
    // File names differ by thread but not by round: threads do not share an output file, and each
    // round overwrites the files of the one before.
    const std::string base = (dir / ("t" + std::to_string(thread))).string();
    CTarn doc;
    std::string text = "<root who=\"" + who + "\">";
    for (int i = 0; i < 50; ++i) text += "<item n=\"" + std::to_string(i) + "\">v" + std::to_string(i) + "</item>";
    if (!doc.LoadXml(U(text + "</root>"))) return "LoadXml";
    // The numbers run from 0 to 49, and 25 of them are even.
    CTarnNodesPtr items = doc.SelectNodes(u"//item[@n mod 2 = 0]");
    if (!items || items->GetCount() != 25) return "SelectNodes";
    CTarnNodePtr added = doc.GetRoot()->NewChild(u"added");
    if (!added || !added->SetValue(round)) return "SetValue";
    if (!doc.Save(U(base + ".xml"))) return "Save";
    if (!doc.SaveWithFormatted(U(base + "-formatted.xml"))) return "SaveWithFormatted";
    CTarn again;
    if (!again.Open(U(base + "-formatted.xml"))) return "Open";
    if (N(again.GetRoot()->GetAttribute(u"who")) != who ||
        again.GetRoot()->GetChild(u"added", 0)->GetValue(-1) != round)
        return "reopened";
    CXsl xsl;
    if (!xsl.Open(U((dir / "s.xsl").string())) || !xsl.AddParameter(u"who", U(who))) return "CXsl::Open";
    if (!xsl.TransformToFile(again, U(base + ".txt"))) return "TransformToFile";
    // For thread 2 in round 5 this is 2-5:50:3. The added element is not an item, so the count
    // stays 50.
    if (ReadFile(base + ".txt") != who + ":50:3") return "transform result " + ReadFile(base + ".txt");
    std::vector<std::uint8_t> bytes(300);
    // The values wrap at 256, and the thread number shifts the pattern: for thread 2, byte 40 is
    // 282 - 256 = 26.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + thread);
    const std::u16string encoded = doc.Base64Encode(bytes.data(), static_cast<std::int32_t>(bytes.size()));
    std::vector<std::uint8_t> decoded(bytes.size());
    std::int32_t size = static_cast<std::int32_t>(decoded.size());
    if (!doc.Base64Decode(encoded, decoded.data(), size) || decoded != bytes) return "Base64";
    return "";
}

} // namespace

TEST_F(Threads, SeparateDocumentsOnSeparateThreadsAtOnce) {
    // Both shared files are complete before the first thread starts and are only read afterwards.
    WriteFile(dir / "s.xsl", kStylesheet);
    WriteFile(dir / "data.xml", "<d>a,b,c</d>");
    constexpr int kThreads = 6;
    constexpr int kRounds = 8;
    // The latch holds each thread back until all six have arrived, so that even their first calls
    // overlap.
    std::latch start(kThreads);
    // The vector keeps its size while the threads run, and each thread touches only its own
    // element, so no lock is needed. The results are compared after the joins.
    std::vector<std::string> failures(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int r = 0; r < kRounds && failures[t].empty(); ++r) failures[t] = Round(dir, t, r);
        });
    }
    for (std::thread& t : threads) t.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], "") << "thread " << t;
}
