/*
 * Gives each test a fresh data folder and a host that records what a sample shows, then reads back
 * what the sample wrote. SetUp copies the data and installs the host, Run empties the recording
 * and returns what the sample added, and TearDown detaches the host before the fixture that owns
 * it goes away. Output files are reduced through libxml2 to short strings, so that tests can
 * compare content instead of bytes. RunUnprivileged can move a body into a forked child without
 * capabilities and brings its events back through a pipe as text.
 */
#include "SampleTest.h"

#include <nimbrel/TextForm.h>

#include <libxml/HTMLparser.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace SampleTests {

std::string g_strArgv0;

void PrintTo(const Event& event, std::ostream* os) {
    if (event.kind == Event::Box)
        *os << "Box(type " << event.type << ", \"" << Utf8(event.text) << "\")";
    else
        *os << "Shell(verb \"" << Utf8(event.verb) << "\", \"" << Utf8(event.text) << "\")";
}

Event BoxOf(const std::u16string& text, unsigned type) { return Event{Event::Box, text, type, u""}; }
Event ShellOf(const std::u16string& path, const std::u16string& verb) { return Event{Event::Shell, path, 0, verb}; }

void RecordingHost::MessageBox(const std::u16string& text, unsigned type) { events.push_back(BoxOf(text, type)); }
void RecordingHost::ShellExecute(const std::u16string& verb, const std::u16string& path) {
    events.push_back(ShellOf(path, verb));
}

// A failed conversion is recorded as a test failure and the text is returned all the same, so
// callers can use the call inside an expression.
std::string Utf8(const std::u16string& text) {
    std::string out;
    EXPECT_TRUE(Nimbrel::TextForm::ToUtf8(text, out));
    return out;
}

std::u16string Utf16(const std::string& text) {
    std::u16string out;
    EXPECT_TRUE(Nimbrel::TextForm::FromUtf8(text, out));
    return out;
}

std::u16string ExpectedAppPath() {
    std::error_code error;
    // canonical fails when argv[0] names no file as seen from the current directory, as when the
    // shell found the executable through PATH; the link in /proc then gives the path. For
    // /b/t/tests the result is "/b/t/".
    fs::path exe = fs::canonical(g_strArgv0, error);
    if (error) exe = fs::read_symlink("/proc/self/exe");
    return Utf16(exe.parent_path().string() + "/");
}

fs::path DataSource() { return fs::path(NIMBREL_SAMPLE_DATA_SOURCE); }

// Works from the top down, because a folder must be readable and searchable before its entries can
// be listed, and writable before they can be deleted.
void MakeRemovable(const fs::path& path) {
    std::error_code error;
    // symlink_status does not follow links, so a link to a folder is left alone and the recursion
    // stays inside the tree.
    const fs::file_status status = fs::symlink_status(path, error);
    if (error || !fs::is_directory(status)) return;
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, error);
    for (const auto& entry : fs::directory_iterator(path, error)) MakeRemovable(entry.path());
}

void RestoreDataFolder() {
    const fs::path data = Utf8(Samples::GetAppPath()) + "xml";
    // A test may have left the folder read-only, and remove_all could then not delete what is in
    // it. A folder that does not exist is no error in either step.
    MakeRemovable(data);
    std::error_code error;
    fs::remove_all(data, error);
    ASSERT_FALSE(error) << "cannot remove " << data << ": " << error.message();
    // Copies the contents of the source into data, creating it. No overwrite option is given, so a
    // file left from an earlier run would make the copy fail; hence the removal first.
    fs::copy(DataSource(), data, fs::copy_options::recursive, error);
    ASSERT_FALSE(error) << "cannot copy the data to " << data << ": " << error.message();
}

void SampleTest::SetUp() {
    RestoreDataFolder();
    Samples::SetSampleHost(&m_host);
}

void SampleTest::TearDown() {
    Samples::SetSampleHost(nullptr);
    // The folder itself stays until the next restore; only the owner's rights that a test took
    // away are given back.
    MakeRemovable(DataDir());
}

fs::path SampleTest::DataDir() { return fs::path(Utf8(Samples::GetAppPath()) + "xml"); }
// Built on ExpectedAppPath and not on GetAppPath, so that a path in an expected event does not
// depend on the function being tested. DataDir follows GetAppPath instead.
std::u16string SampleTest::DataPath(const std::string& name) { return ExpectedAppPath() + u"xml/" + Utf16(name); }
fs::path SampleTest::DataFile(const std::string& name) { return DataDir() / name; }

Events SampleTest::Run(const std::function<void()>& sample) {
    m_host.events.clear();
    sample();
    return m_host.events;
}

Events SampleTest::Run(const std::function<std::u16string()>& sample, std::u16string& returned) {
    m_host.events.clear();
    returned = sample();
    return m_host.events;
}

void SampleTest::WriteData(const std::string& name, const std::string& bytes) {
    std::ofstream out(DataFile(name), std::ios::binary | std::ios::trunc);
    out << bytes;
    ASSERT_TRUE(out.good()) << "cannot write " << name;
}

void SampleTest::RemoveData() {
    MakeRemovable(DataDir());
    fs::remove_all(DataDir());
}

Events SampleTest::SavedAndShown(const std::string& output) {
    const std::u16string path = DataPath(output);
    // The order counts, since events are compared as vectors: the box comes first, then the file
    // goes to the desktop with an empty verb.
    return {BoxOf(u"The changes has been saved to the file\n" + path + u"\npress \"OK\" to view it"), ShellOf(path)};
}

Events SampleTest::NotSaved(const std::string& output) {
    return {BoxOf(u"The changes could not be saved to the file\n" + DataPath(output), Samples::MB_ICONERROR)};
}

std::string ReadBytes(const fs::path& path) {
    // A file that cannot be opened reads as an empty string, so callers that must tell missing
    // from empty have to ask Exists as well.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

bool Exists(const fs::path& path) {
    std::error_code error;
    // The status is that of the entry itself, so a symbolic link counts as existing even when its
    // target does not.
    return fs::exists(fs::symlink_status(path, error));
}

namespace {
std::string Str(const xmlChar* text) { return text ? reinterpret_cast<const char*>(text) : ""; }

std::string Trim(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    // For "  a b " first is 2 and the last kept character is at 4, so 4 - 2 + 1 = 3 characters
    // remain: "a b".
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// Prefix x, name a and URI urn:u give "x:a{urn:u}". In a default namespace the prefix is null and
// the result is "a{urn:u}".
std::string QName(const xmlNs* ns, const xmlChar* name) {
    std::string qname = ns && ns->prefix ? Str(ns->prefix) + ":" + Str(name) : Str(name);
    if (ns) qname += "{" + Str(ns->href) + "}";
    return qname;
}

// Calls itself for child elements, so the output nests like the document: <a b="1"> t <c/></a>
// becomes a[@b="1"]("t",c).
std::string DumpNode(const xmlNode* node) {
    std::string out = QName(node->ns, node->name);
    std::string attributes;
    // libxml2 keeps namespace declarations apart from the attributes, so they show only through
    // the URIs that QName adds.
    for (const xmlAttr* attribute = node->properties; attribute; attribute = attribute->next) {
        // The returned string belongs to the caller and may be null; Str turns null into an empty
        // value and xmlFree accepts it.
        xmlChar* value = xmlNodeListGetString(node->doc, attribute->children, 1);
        if (!attributes.empty()) attributes += " ";
        attributes += "@" + QName(attribute->ns, attribute->name) + "=\"" + Str(value) + "\"";
        xmlFree(value);
    }
    if (!attributes.empty()) out += "[" + attributes + "]";
    std::string children;
    for (const xmlNode* child = node->children; child; child = child->next) {
        std::string item;
        switch (child->type) {
        case XML_ELEMENT_NODE:
            item = DumpNode(child);
            break;
        case XML_TEXT_NODE:
        case XML_CDATA_SECTION_NODE: {
            const std::string text = Trim(Str(child->content));
            if (!text.empty()) item = "\"" + text + "\"";
            break;
        }
        case XML_COMMENT_NODE:
            item = "<!--" + Trim(Str(child->content)) + "-->";
            break;
        case XML_PI_NODE:
            item = "<?" + Str(child->name) + " " + Str(child->content) + "?>";
            break;
        default:
            // Other node kinds, such as unresolved entity references, still leave a mark, so that
            // they cannot go unnoticed in a comparison.
            item = "?";
            break;
        }
        // Only blank text leaves the item empty; skipping it here also keeps a stray comma out of
        // the list.
        if (item.empty()) continue;
        if (!children.empty()) children += ",";
        children += item;
    }
    if (!children.empty()) out += "(" + children + ")";
    return out;
}

// Takes ownership of doc and frees it, so the string must be complete before that and callers must
// not use the document again.
std::string DumpDoc(xmlDoc* doc) {
    if (!doc) return "unparsable";
    const xmlNode* root = xmlDocGetRootElement(doc);
    std::string out = root ? DumpNode(root) : "no root";
    xmlFreeDoc(doc);
    return out;
}

constexpr int kQuiet = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

void CollectHtml(const xmlNode* node, const std::string& tag, const std::string& id, std::vector<std::string>& out) {
    // Siblings are walked by the loop and children by recursion, parent first, which gives
    // document order. A match is still searched for further matches inside it, so nested elements
    // are reported one by one, and the outer text includes the inner.
    for (; node; node = node->next) {
        if (node->type == XML_ELEMENT_NODE) {
            bool match = !tag.empty() && Str(node->name) == tag;
            // A non-empty id replaces the test for the tag; the two are not combined.
            if (!id.empty()) {
                xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>("id"));
                match = Str(value) == id;
                xmlFree(value);
            }
            if (match) {
                xmlChar* text = xmlNodeGetContent(node);
                out.push_back(Trim(Str(text)));
                xmlFree(text);
            }
        }
        CollectHtml(node->children, tag, id, out);
    }
}

std::vector<std::string> Html(const fs::path& path, const std::string& tag, const std::string& id) {
    std::vector<std::string> out;
    const std::string bytes = ReadBytes(path);
    htmlDocPtr doc = htmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr,
                                    HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET);
    if (!doc) return out;
    CollectHtml(xmlDocGetRootElement(doc), tag, id, out);
    xmlFreeDoc(doc);
    return out;
}
} // namespace

std::string Dump(const fs::path& path) {
    if (!Exists(path)) return "missing";
    const std::string bytes = ReadBytes(path);
    return DumpDoc(
        xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr, kQuiet | XML_PARSE_NOBLANKS));
}

std::string DumpText(const std::string& xml) {
    return DumpDoc(
        xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr, kQuiet | XML_PARSE_NOBLANKS));
}

std::vector<std::string> HtmlTexts(const fs::path& path, const std::string& tag) { return Html(path, tag, ""); }

std::string HtmlTextById(const fs::path& path, const std::string& id) {
    const std::vector<std::string> texts = Html(path, "", id);
    // An element that is found but has no text gives an empty string, which keeps it distinct from
    // "missing". With duplicate ids the first in document order wins.
    return texts.empty() ? "missing" : texts.front();
}

namespace {
// Events travel from the child as lines: kind, type, verb and text, with the text's line feeds escaped.
std::string Escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        // The backslash is escaped too; otherwise a backslash followed by the letter n in the text
        // would come back as a line feed.
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

std::string Unescape(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            // Both characters of the pair are consumed together, so an escaped backslash followed
            // by n yields a backslash and then a plain n.
            out += text[i + 1] == 'n' ? '\n' : text[i + 1];
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string Serialize(const Events& events) {
    std::string out;
    for (const Event& event : events)
        out += (event.kind == Event::Box ? "B\t" : "S\t") + std::to_string(event.type) + "\t" +
               Escape(Utf8(event.verb)) + "\t" + Escape(Utf8(event.text)) + "\n";
    return out;
}

Events Deserialize(const std::string& text) {
    Events events;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string kind, type, verb, value;
        std::getline(fields, kind, '\t');
        std::getline(fields, type, '\t');
        std::getline(fields, verb, '\t');
        // The last field runs to the end of the line, so tabs inside the text survive. That is why
        // the text is written after the verb.
        std::getline(fields, value);
        events.push_back(Event{kind == "B" ? Event::Box : Event::Shell, Utf16(Unescape(value)),
                               static_cast<unsigned>(std::stoul(type)), Utf16(Unescape(verb))});
    }
    return events;
}
} // namespace

// Only the returned events cross the pipe. A body must put all it wants checked into them, because
// assertions and changed variables in the child do not reach the parent.
Events RunUnprivileged(const std::function<Events()>& body, std::string& skipped) {
    skipped.clear();
    // Without root the permission bits already apply, so no child is needed.
    if (::geteuid() != 0) return body();
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) {
        skipped = "no pipe for the unprivileged child";
        return {};
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
        skipped = "cannot fork an unprivileged child";
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        return {};
    }
    if (pid == 0) {
        ::close(pipeFds[0]);
        // Root without capabilities: the permission bits apply to it as to the owner of the files it
        // made. (Another user id could not even reach a build folder under root's home, mode 0700.)
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        // Version 3 splits each capability set over two structs; all zero, they empty the
        // effective, permitted and inheritable sets.
        __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3] = {};
        std::string out;
        if (::syscall(SYS_capset, &header, none) != 0)
            out = "SKIP";
        else
            out = "OK\n" + Serialize(body());
        // A write to a pipe may take only part of the data, so it is repeated from where the last
        // one stopped.
        for (std::size_t done = 0; done < out.size();) {
            const ssize_t n = ::write(pipeFds[1], out.data() + done, out.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    // The pipe is read to its end before waitpid: a child with more output than the pipe holds
    // blocks until somebody reads, and waiting first would hang both. The end is seen only because
    // the parent has closed its own write end.
    std::string in;
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        in.append(buffer, static_cast<std::size_t>(n));
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (in == "SKIP") {
        skipped = "cannot drop root's capabilities";
        return {};
    }
    // The leading "OK" line tells a child that recorded no events from one that died before it
    // could write.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || in.rfind("OK\n", 0) != 0) {
        ADD_FAILURE() << "the unprivileged child failed (status " << status << ")";
        return {};
    }
    return Deserialize(in.substr(3));
}

} // namespace SampleTests
