// Writes the benchmark's documents: a root holding N records of 8 to 12 child elements with short texts
// and numbers, some attributes and, in every hundredth record, one namespaced element. The output
// depends only on N, so the same command always gives the same bytes.
//
//   nimbrel_bench_generate RECORDS OUTPUT.xml
#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

// splitmix64: small, fast and the same everywhere.
class Random {
public:
    // The same seed gives the same sequence, which is what keeps the output repeatable.
    explicit Random(std::uint64_t seed) : m_state(seed) {}
    std::uint64_t Next() {
        // The state moves on by a fixed step and only the copy in z is mixed, so each number
        // depends on the seed and on how many were drawn before it.
        std::uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Takes one draw and gives 0 to n - 1. The modulo needs n to be at least 1.
    unsigned Below(unsigned n) { return static_cast<unsigned>(Next() % n); }

private:
    std::uint64_t m_state;
};

constexpr std::array<std::string_view, 32> kWords = {
    "alder",  "brook",  "cedar",  "delta", "ember", "fjord", "grove", "heath", "inlet", "juniper", "knoll",
    "larch",  "marsh",  "north",  "oak",   "pine",  "quay",  "ridge", "slate", "thorn", "upland",  "vale",
    "willow", "yarrow", "zephyr", "amber", "basin", "cliff", "dune",  "elm",   "fern",  "glen"};
// Some carry characters outside ASCII that ISO-8859-1 can hold, so the formatted save re-encodes them.
constexpr std::array<std::string_view, 12> kCities = {"Zürich", "Genève", "Málaga", "Oslo",   "Lyon",  "Porto",
                                                      "Kraków", "Lund",   "Tromsø", "Bergen", "Cádiz", "Graz"};
constexpr std::array<std::string_view, 4> kStatus = {"open", "closed", "pending", "archived"};
constexpr std::array<std::string_view, 4> kKinds = {"a", "b", "c", "d"};

// Gathers output in memory and hands it to the file in blocks of about 1 MiB. Text goes out
// exactly as given, with no XML escaping, so callers must pass text that is already valid markup.
class Writer {
public:
    explicit Writer(std::FILE* file) : m_file(file) { m_buffer.reserve(1 << 20); }
    // Writes what is left, but has no way to report a failure; a caller that needs the result
    // calls Flush first. The file must still be open here.
    ~Writer() { Flush(); }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    Writer& operator<<(std::string_view s) {
        m_buffer.append(s);
        if (m_buffer.size() >= (1u << 20)) Flush();
        return *this;
    }
    Writer& operator<<(std::uint64_t n) {
        // The largest 64-bit number has 20 digits, so 24 characters are enough. to_chars adds no
        // terminator, hence the explicit length.
        char buf[24];
        const auto end = std::to_chars(buf, buf + sizeof buf, n).ptr;
        return *this << std::string_view(buf, static_cast<std::size_t>(end - buf));
    }
    // n as at least width digits.
    Writer& Padded(unsigned n, int width) {
        std::string s = std::to_string(n);
        while (static_cast<int>(s.size()) < width) s.insert(0, 1, '0');
        return *this << s;
    }
    bool Flush() {
        // An empty buffer counts as success, because zero bytes asked for and zero written are
        // equal.
        const bool ok = std::fwrite(m_buffer.data(), 1, m_buffer.size(), m_file) == m_buffer.size();
        m_buffer.clear();
        return ok;
    }

private:
    // Borrowed: main opens the file and closes it.
    std::FILE* m_file;
    std::string m_buffer;
};

void Words(Writer& w, Random& rnd, unsigned count) {
    for (unsigned i = 0; i < count; ++i) {
        if (i) w << " ";
        w << kWords[rnd.Below(kWords.size())];
    }
}

// The draws in here form one sequence shared by all records. Adding, removing or reordering a draw
// changes everything written after it. Operands of << are evaluated left to right since C++17, so
// the draws in a chain follow the order in which they are written.
void Record(Writer& w, Random& rnd, std::uint64_t id) {
    w << "  <record id=\"" << id << "\" kind=\"" << kKinds[rnd.Below(4)] << "\" score=\"" << rnd.Below(1000) << "\"";
    if (id % 7 == 0) w << " flag=\"yes\"";
    w << ">\n";
    w << "    <name>";
    Words(w, rnd, 3);
    w << " " << id << "</name>\n";
    w << "    <qty unit=\"" << (rnd.Below(2) ? "pcs" : "kg") << "\">" << rnd.Below(10000) << "</qty>\n";
    w << "    <price currency=\"" << (rnd.Below(3) == 0 ? "USD" : "EUR") << "\">" << rnd.Below(1000) << ".";
    // Two digits keep the fraction right: a draw of 7 has to become .07, not .7.
    w.Padded(rnd.Below(100), 2) << "</price>\n";
    w << "    <date zone=\"UTC\">" << 2000 + rnd.Below(25) << "-";
    w.Padded(1 + rnd.Below(12), 2) << "-";
    // Days stop at 28 so that the date exists in every month, February included.
    w.Padded(1 + rnd.Below(28), 2) << "</date>\n";
    w << "    <city region=\"" << kWords[rnd.Below(kWords.size())] << "\">" << kCities[rnd.Below(kCities.size())]
      << "</city>\n";
    // The letter is wrapped in a string because a bare char would convert to the integer overload
    // and come out as its code, 65 for A. A finished code looks like Q7B-0042.
    w << "    <code type=\"sku\">" << std::string(1, static_cast<char>('A' + rnd.Below(26))) << rnd.Below(10)
      << std::string(1, static_cast<char>('A' + rnd.Below(26))) << "-";
    w.Padded(rnd.Below(10000), 4) << "</code>\n";
    w << "    <status since=\"" << 2000 + rnd.Below(25) << "\">" << kStatus[rnd.Below(4)] << "</status>\n";
    w << "    <level>" << rnd.Below(10) << "</level>\n";

    // Zero to four more children make 8 to 12; the namespaced one takes the place of the last.
    const unsigned extra = rnd.Below(5);
    const bool meta = id % 100 == 0;
    for (unsigned i = 0; i < extra; ++i) {
        // With extra at 3, a hundredth record writes two ordinary children and then the namespaced
        // one, 11 in all. With extra at 0 the loop does not run and the namespaced one is the
        // ninth child.
        if (meta && i + 1 == extra) break;
        // Consecutive values of i pick consecutive cases, so one record never gets the same kind
        // of extra twice. Record 6 with four extras gets ref, comment, note and tag.
        switch ((id + i) % 4) {
        case 0:
            w << "    <note lang=\"en\">";
            Words(w, rnd, 12 + rnd.Below(20));
            w << "</note>\n";
            break;
        case 1:
            w << "    <tag>" << kWords[rnd.Below(kWords.size())] << "</tag>\n";
            break;
        case 2:
            // The target lies between 1 and id, so a record refers to itself or to an earlier one.
            w << "    <ref to=\"" << 1 + rnd.Below(static_cast<unsigned>(id)) << "\" rel=\"see\"/>\n";
            break;
        default:
            w << "    <comment>";
            Words(w, rnd, 2);
            // Written as an entity because Writer does not escape; a bare ampersand would make the
            // document malformed.
            w << " &amp; ";
            Words(w, rnd, 6 + rnd.Below(12));
            w << "</comment>\n";
            break;
        }
    }
    if (meta) {
        w << "    <m:note m:stamp=\"" << id << "\">";
        Words(w, rnd, 3);
        w << "</m:note>\n";
    }
    w << "  </record>\n";
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s RECORDS OUTPUT.xml\n", argv[0]);
        return 2;
    }
    // Text that does not start with a number gives 0, which the check below turns away together
    // with a real 0.
    const std::uint64_t records = std::strtoull(argv[1], nullptr, 10);
    const std::string out = argv[2];
    const std::string temp = out + ".part";
    std::FILE* file = std::fopen(temp.c_str(), "wb");
    if (!file || records == 0) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], temp.c_str());
        return 1;
    }
    bool ok = true;
    {
        // The count is part of the seed, so a smaller document is not just the beginning of a
        // larger one.
        Random rnd(0x6E696D6272656Cull ^ records);
        Writer w(file);
        w << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
        // The m prefix is declared once here for all the m:note elements further down.
        w << "<records xmlns:m=\"urn:nimbrel:bench:meta\" count=\"" << records << "\">\n";
        for (std::uint64_t id = 1; id <= records; ++id) Record(w, rnd, id);
        w << "</records>\n";
        // Flushed by hand so that the result reaches ok. The destructor then finds an empty
        // buffer, and it runs at the end of this block, before the file is closed.
        ok = w.Flush();
    }
    // fclose comes first in the condition so that it runs even when ok is already false.
    ok = std::fclose(file) == 0 && ok;
    // The target gets its name only after a successful close; on failure the partial file is
    // removed.
    if (!ok || std::rename(temp.c_str(), out.c_str()) != 0) {
        std::remove(temp.c_str());
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], out.c_str());
        return 1;
    }
    return 0;
}
