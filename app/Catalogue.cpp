// The catalogue's data. The code texts are excerpts for the reader, never compiled or run: each one
// shows the library calls its sample routine makes, in the order it makes them.
#include "Catalogue.h"

#include <array>

namespace Catalogue {

namespace {

using namespace std::string_view_literals;

// The order here is the order of the top-level items in the dialog's tree. The dialog matches an
// entry to a group by comparing whole strings, so "Node" and "Nodes" stay apart, and an entry
// whose group is spelled differently from all five names would appear nowhere in the tree. A group
// without entries would still get its own, childless item.
constexpr std::array<std::u16string_view, 5> kGroups = {u"Generic"sv, u"Node"sv, u"Nodes"sv, u"Namespace"sv, u"Xsl"sv};

// Each row holds the sample's number, group, label, description and file pattern. Within a group
// the rows stand in tree order, which is not number order: 25 follows 3, and 17 follows 8. The
// numbers 1 to 26 occur once each. They tie a row to its text in g_codeTexts and to the routine
// the dialog runs, so a row may move but must keep its number. Zero must stay unused, because the
// dialog stores it in the group items to mean "no sample". An empty pattern, as in 1, 2, 3, 21, 23
// and 25, leads to the blank page.
constexpr std::array<Entry, 26> kEntries = {{
    {1, u"Generic", u"Open existing file",
     u"Openning an existing xml file by CTarn::Open, this method is also used to create new xml file, see \"Create "
     u"new file\" for reference",
     u""},
    {2, u"Generic", u"Create new file", u"Create a new xml file with a name for the node root", u""},
    {3, u"Generic", u"Load from string", u"Load xml from a string and then save to file", u""},
    {25, u"Generic", u"Save formatted",
     u"This sample show how to save the xml in formatted output, also allow you to indicate the encoding, thanks to "
     u"kestin_'s advice",
     u""},
    {4, u"Node", u"Get the root node", u"Get the root node. here we get the name of the node by CTarnNode::GetName()",
     u"%sxml/04.xml"},
    {5, u"Node", u"Query by XPath",
     u"XPath is a very powerful manner to query the node we need. Here to get the node whose name is \"a\" and whose "
     u"parent node is \"b\" and whose \"id\" is 1. then we show the value of attribute \"myAttribute\" ",
     u"%sxml/05.xml"},
    {6, u"Node", u"Get existing child",
     u"CTarnNode::GetChild is a useful method to get the special child by its name, NOTE: the 2nd param indicated "
     u"whether you want to create the child if not exist",
     u"%sxml/06.xml"},
    {7, u"Node", u"Get child(create if not exist)",
     u"Also sometimes you want get the child which may not exist, so just indicated the 2nd param of CTarn::GetChild "
     u"with default(TRUE), and the child will be created if not exist",
     u"%sxml/07.xml"},
    {8, u"Node", u"Create node(the 2nd way)",
     u"Though we can create a child by CTarnNode::GetChild or CTarnNode::CreateChild, but sometime if we want to "
     u"create more than one children with the same name, we need CTarnNode::NewChild",
     u"%sxml/08.xml"},
    {17, u"Node", u"Create node(the 3rd way)",
     u"Though we can create a child by CTarnNode::GetChild or CTarnNode::NewChild, but sometime we can do it by "
     u"CTarnNode::CreateNode",
     u"%sxml/17.xml"},
    {9, u"Node", u"Remove node", u"To remove a node and its children by CTarnNode::Detach", u"%sxml/09.xml"},
    {10, u"Node", u"Move node",
     u"To move a node and its children from one location to another by CTarnNode::AttachNode and CTarnNode::Detach",
     u"%sxml/10.xml"},
    {11, u"Node", u"Get value",
     u"The 2nd parameter of the CTarnNode::GetValue method is used to indicate the type of return value and the "
     u"default return value if the value is not exist",
     u"%sxml/11.xml"},
    {12, u"Node", u"Set value", u"To set the value by CTarnNode::SetValue", u"%sxml/12.xml"},
    {13, u"Node", u"Get attribute",
     u"The 2nd parameter of the CTarnNode::GetAttribute method is used to indicate the type of return value and the "
     u"default return value if the value is not exist",
     u"%sxml/13.xml"},
    {14, u"Node", u"Set attribute", u"To set the value by CTarnNode::SetAttribute", u"%sxml/14.xml"},
    {19, u"Node", u"Save binary", u"To save the binary to the xml file, you need do base64 encode first",
     u"%sxml/19.xml"},
    {20, u"Node", u"Export binary",
     u"The binary data has been saved into the xml file as Base64 encoded string, then now export it out by "
     u"CTarn::Base64Decode",
     u"%sxml/20.xml"},
    {15, u"Nodes", u"Get children", u"To get all the children by CTarnNode::GetChildren", u"%sxml/15.xml"},
    {16, u"Nodes", u"Query by XPath",
     u"XPath is a very powerful manner to query the nodes we need. Here to get the nodes whose name is \"a\" .then we "
     u"show the value of attribute \"id\" ",
     u"%sxml/16.xml"},
    {18, u"Nodes", u"Remove children", u"To remove all the children by CTarnNode::RemoveChildren", u"%sxml/18.xml"},
    {21, u"Namespace", u"Create node with namespace", u"This sample show how to create node with namespace", u""},
    {22, u"Namespace", u"XPath query in default namespace",
     u"This sample show how to query by xpath for document with default namespace", u"%sxml/22.xml"},
    {23, u"Namespace", u"Attribute with namespace", u"This sample show how to create attribute with namespace", u""},
    {24, u"Xsl", u"Transform xml + xsl to html",
     u"To transform the xml file by the xsl file into a html file by CXsl::TransformToFile", u"%sxml/24.xml"},
    {26, u"Xsl", u"Passing parameter to XSLT", u"This sample show how to pass parameter(s) to XSLT", u"%sxml/26.xsl"},
}};

// The texts below are written with LF line ends and tab indentation; every line, the last included,
// gets CR LF when the program's static data is initialised.
std::u16string Lines(std::u16string_view text) {
    // The raw literals begin with a line break right after the opening delimiter, so that the code
    // can start in the first column of the next line. Without this step every excerpt would open
    // with a blank line. One break at most is dropped, so a second one would stay as a blank line.
    // The test for empty comes first because front() on an empty view is undefined.
    if (!text.empty() && text.front() == u'\n') text.remove_prefix(1);
    std::u16string lines;
    // A single pass copies the text and leaves tabs and all other characters as they are. For
    // example "\nA\nB\n" has lost its first break by now and comes out as "A\r\nB\r\n". The \n
    // seen inside the excerpts' own string literals is a backslash and a letter in a raw literal,
    // not a line break, so it passes through unchanged and the reader sees it as written.
    for (const char16_t c : text) {
        // The CR goes in before the LF is appended below. Nothing looks back at the preceding
        // character, so a text that already had CR LF would come out with CR CR LF; the literals
        // must therefore hold bare LF.
        if (c == u'\n') lines += u'\r';
        lines += c;
    }
    // No line end is added here. The last line of an excerpt has one because the closing delimiter
    // stands on a line of its own. The dialog keeps the text in this form in m_strCode and turns
    // the pairs back into plain line breaks only for display.
    return lines;
}

// The index is the sample's number, so the texts stand strictly in number order, unlike the rows
// of kEntries. Slot 0 is an empty text for numbers that have none, which makes 27 slots for 26
// samples. A text inserted in the middle would shift all later ones to the wrong sample. A new
// sample 27 needs a row in kEntries, a text at the end, a larger size for both arrays and a higher
// upper bound in CodeText. The strings are built at run time during static initialisation, so no
// other static initialiser should rely on them.
const std::array<std::u16string, 27> g_codeTexts = {
    std::u16string(),
    // 1
    Lines(uR"code(
std::u16string path = AppFile(u"%sxml/01.xml");
if (!FileExists(path)) {
	Show(Format(u"The file does not exist!\nPath: %s", {path}), MB_ICONERROR);
	return u"";
}

// open the document and say how it went
CTarn tarn;
std::u16string message;
if (tarn.Open(path))
	message = Format(u"The file has been opened successfully, nothing we do.\nFile: %s", {path});
else
	message = Format(u"An error occurs when opening, please check.\nFile: %s", {path});
Show(message, MB_OK);

// closing is optional: the document is also closed
// when tarn goes out of scope
tarn.Close();
return path;
)code"),
    // 2
    Lines(uR"code(
std::u16string path = AppFile(u"%sxml/02.xml");
DeleteFile(path);

// a new document whose root element is "root"
CTarn tarn;
BOOL bCreated = tarn.Create(u"root", u"", u"");

// save it to the file, then close it
if (bCreated)
	bCreated = tarn.Save(path);
tarn.Close();

if (bCreated)
	Show(Format(u"Xml file created\n path:%s", {path}), MB_OK);
else
	Show(Format(u"Xml file could not be created\n path:%s", {path}), MB_ICONERROR);
return path;
)code"),
    // 3
    Lines(uR"code(
// a declaration and an empty root element
CTarn tarn;
if (!tarn.LoadXml(u"<?xml version=\"1.0\"?><xmlRoot></xmlRoot>"))
	return u"";

// save it as 03.xml in the data folder
std::u16string path = AppFile(u"%sxml/03.xml");
DeleteFile(path);
tarn.Save(path);
tarn.Close();
return path;
)code"),
    // 4
    Lines(uR"code(
CTarn tarn;
if (!tarn.Open(AppFile(u"%sxml/04.xml")))
	return;

// the root element, and its name
CTarnNode root(tarn.GetRoot());
Show(Format(u"The name of the root is:%s", {root.GetName()}), MB_OK);
)code"),
    // 5
    Lines(uR"code(
CTarn tarn;
if (!tarn.Open(AppFile(u"%sxml/05.xml")))
	return;

// the "a" whose id is 1 below a "b" below "xmlRoot"
CTarnNode node(tarn.SelectSingleNode(u"//xmlRoot/b/a[@id=1]"));
if (node.IsNull())
	return;

// its attribute "myAttribute"
Show(node.GetAttribute(u"myAttribute"), MB_OK);
)code"),
    // 6
    Lines(uR"code(
CTarn tarn;
if (!tarn.Open(AppFile(u"%sxml/06.xml")))
	return;

// a/b/c below the root; 0: a missing child is not created
CTarnNode node(tarn.GetRoot()->GetChild(u"a", 0)->GetChild(u"b", 0)->GetChild(u"c", 0));
if (node.IsNull())
	return;

// the text of "c"
Show(node.GetValue(), MB_OK);
)code"),
    // 7
    Lines(uR"code(
CTarn tarn;
if (!tarn.Open(AppFile(u"%sxml/07.xml")))
	return;

// a/b/c/e/f below the root; every missing child is created
tarn.GetRoot()->GetChild(u"a")->GetChild(u"b")->GetChild(u"c")->GetChild(u"e")->GetChild(u"f");

// save to a second file, replacing it
std::u16string path = AppFile(u"%sxml/07_2.xml");
DeleteFile(path);
if (!tarn.Save(path)) {
	Show(Format(u"The changes could not be saved to the file\n%s", {path}), MB_ICONERROR);
	return;
}

// say so, and show the file
Show(Format(u"The changes has been saved to the file\n%s\npress \"OK\" to view it", {path}), MB_OK);
Open(u"", path);
)code"),
    // 8
    Lines(uR"code(
CTarn tarn;
if (!tarn.Open(AppFile(u"%sxml/08.xml")))
	return;

// one more "b" below "a", even when "a" has one
tarn.GetRoot()->GetChild(u"a")->NewChild(u"b")->SetValue(u"I am new");

// save to a second file, replacing it
std::u16string path = AppFile(u"%sxml/08_2.xml");
DeleteFile(path);
if (!tarn.Save(path)) {
	Show(Format(u"The changes could not be saved to the file\n%s", {path}), MB_ICONERROR);
	return;
}

// say so, and show the file
Show(Format(u"The changes has been saved to the file\n%s\npress \"OK\" to view it", {path}), MB_OK);
Open(u"", path);
)code"),
    // 9
    Lines(uR"code(
CTarn tarn;
if (!tarn.Open(AppFile(u"%sxml/09.xml")))
	return;

// the first "a" leaves the document with all below it
tarn.GetRoot()->GetChild(u"a")->Detach();

// save to a second file, replacing it
std::u16string path = AppFile(u"%sxml/09_2.xml");
DeleteFile(path);
if (!tarn.Save(path)) {
	Show(Format(u"The changes could not be saved to the file\n%s", {path}), MB_ICONERROR);
	return;
}

// say so, and show the file
Show(Format(u"The changes has been saved to the file\n%s\npress \"OK\" to view it", {path}), MB_OK);
Open(u"", path);
)code"),
    // 10
    Lines(uR"code(
CTarn tarn;
if (!tarn.Open(AppFile(u"%sxml/10.xml")))
	return;

// take "c" out of "a" first
CTarnNode node(tarn.GetRoot()->GetChild(u"a")->GetChild(u"c"));
node.Detach();
// then append it to "b"
tarn.GetRoot()->GetChild(u"b")->AttachChild(node);

std::u16string path = AppFile(u"%sxml/10_2.xml");
DeleteFile(path);
if (!tarn.Save(path)) {
	Show(Format(u"The changes could not be saved to the file\n%s", {path}), MB_ICONERROR);
	return;
}
Show(Format(u"The changes has been saved to the file\n%s\npress \"OK\" to view it", {path}), MB_OK);
Open(u"", path);
)code"),
    // 11
    Lines(uR"code(
CTarn tarn;
if (!tarn.Open(AppFile(u"%sxml/11.xml")))
	return;

// each child as its type, or the default when it has no value
int nInt = tarn.GetRoot()->GetChild(u"int")->GetValue(0);
long nLong = tarn.GetRoot()->GetChild(u"long")->GetValue(0L);
float fFloat = tarn.GetRoot()->GetChild(u"float")->GetValue(0.0f);
double dDouble = tarn.GetRoot()->GetChild(u"double")->GetValue(0.0);
DWORD dwDword = tarn.GetRoot()->GetChild(u"DWORD")->GetValue(DWORD{0});
bool bBool = tarn.GetRoot()->GetChild(u"bool")->GetValue(false);
long long nInt64 = tarn.GetRoot()->GetChild(u"int64")->GetValue(0LL);
std::u16string strString = tarn.GetRoot()->GetChild(u"string")->GetValue();

// "int=%d\nlong=%ld\n..." with the eight values
Show(Report(nInt, nLong, fFloat, dDouble, dwDword, bBool, nInt64, strString), MB_OK);
)code"),
    // 12
    Lines(uR"code(
CTarn tarn;
if (!tarn.Open(AppFile(u"%sxml/12.xml")))
	return;

// eight children, eight types
tarn.GetRoot()->GetChild(u"int")->SetValue(1);
tarn.GetRoot()->GetChild(u"long")->SetValue(2321321LL);
tarn.GetRoot()->GetChild(u"float")->SetValue(5.02f);
tarn.GetRoot()->GetChild(u"double")->SetValue(25.8529);
tarn.GetRoot()->GetChild(u"DWORD")->SetValue(DWORD{1834557});
tarn.GetRoot()->GetChild(u"bool")->SetValue(true);
tarn.GetRoot()->GetChild(u"int64")->SetValue(100000000000000LL);
tarn.GetRoot()->GetChild(u"string")->SetValue(u"hello");

std::u16string path = AppFile(u"%sxml/12_2.xml");
DeleteFile(path);
if (!tarn.Save(path)) {
	Show(Format(u"The changes could not be saved to the file\n%s", {path}), MB_ICONERROR);
	return;
}
Show(Format(u"The changes has been saved to the file\n%s\npress \"OK\" to view it", {path}), MB_OK);
Open(u"", path);
)code"),
    // 13
    Lines(uR"code(
CTarn tarn;
if (!tarn.Open(AppFile(u"%sxml/13.xml")))
	return;

// each attribute of the root as its type, or the default
CTarnNode root(tarn.GetRoot());
int nInt = root.GetAttribute(u"int", 0);
long nLong = root.GetAttribute(u"long", 0L);
float fFloat = root.GetAttribute(u"float", 0.0f);
double dDouble = root.GetAttribute(u"double", 0.0);
DWORD dwDword = root.GetAttribute(u"DWORD", DWORD{0});
bool bBool = root.GetAttribute(u"bool", false);
long long nInt64 = root.GetAttribute(u"int64", 0LL);
std::u16string strString = root.GetAttribute(u"string");

// "int=%d\nlong=%ld\n..." with the eight values
Show(Report(nInt, nLong, fFloat, dDouble, dwDword, bBool, nInt64, strString), MB_OK);
)code"),
    // 14
    Lines(uR"code(
CTarn tarn;
if (!tarn.Open(AppFile(u"%sxml/14.xml")))
	return;

// eight attributes of the root, eight types
CTarnNode root(tarn.GetRoot());
root.SetAttribute(u"int", 1, u"", u"");
root.SetAttribute(u"long", 2321321LL, u"", u"");
root.SetAttribute(u"float", 5.02f, u"", u"");
root.SetAttribute(u"double", 25.8529, u"", u"");
root.SetAttribute(u"DWORD", DWORD{1834557}, u"", u"");
root.SetAttribute(u"bool", true, u"", u"");
root.SetAttribute(u"int64", 100000000000000LL, u"", u"");
root.SetAttribute(u"string", u"hello", u"", u"");

std::u16string path = AppFile(u"%sxml/14_2.xml");
DeleteFile(path);
if (!tarn.Save(path)) {
	Show(Format(u"The changes could not be saved to the file\n%s", {path}), MB_ICONERROR);
	return;
}
Show(Format(u"The changes has been saved to the file\n%s\npress \"OK\" to view it", {path}), MB_OK);
Open(u"", path);
)code"),
    // 15
    Lines(uR"code(
CTarn tarn;
if (!tarn.Open(AppFile(u"%sxml/15.xml")))
	return;

// the child elements of the root, in document order
CTarnNodes nodes(tarn.GetRoot()->GetChildren());

// one line per name
std::u16string message;
for (std::int32_t i = 0; i < nodes.GetCount(); ++i)
	message += Format(u"%s\n", {nodes[i]->GetName()});
Show(message, MB_OK);
)code"),
    // 16
    Lines(uR"code(
CTarn tarn;
if (!tarn.Open(AppFile(u"%sxml/16.xml")))
	return;

// every "a" of the document, in document order
CTarnNodes nodes(tarn.SelectNodes(u"//a"));

// one line per "id"
std::u16string message;
for (std::int32_t i = 0; i < nodes.GetCount(); ++i)
	message += Format(u"%s\n", {nodes[i]->GetAttribute(u"id")});
Show(message, MB_OK);
)code"),
    // 17
    Lines(uR"code(
CTarn tarn;
if (!tarn.Open(AppFile(u"%sxml/17.xml")))
	return;

// a free "b" of this document, not yet in its tree
CTarnNode node(tarn.CreateNode(u"b", u"", u""));
node.SetValue(u"I am new");
// appended to "a"
tarn.GetRoot()->GetChild(u"a")->AttachChild(node);

std::u16string path = AppFile(u"%sxml/17_2.xml");
DeleteFile(path);
if (!tarn.Save(path)) {
	Show(Format(u"The changes could not be saved to the file\n%s", {path}), MB_ICONERROR);
	return;
}
Show(Format(u"The changes has been saved to the file\n%s\npress \"OK\" to view it", {path}), MB_OK);
Open(u"", path);
)code"),
    // 18
    Lines(uR"code(
CTarn tarn;
if (!tarn.Open(AppFile(u"%sxml/18.xml")))
	return;

// "a" loses all its children
tarn.GetRoot()->GetChild(u"a")->RemoveChildren();

// save to a second file, replacing it
std::u16string path = AppFile(u"%sxml/18_2.xml");
DeleteFile(path);
if (!tarn.Save(path)) {
	Show(Format(u"The changes could not be saved to the file\n%s", {path}), MB_ICONERROR);
	return;
}

// say so, and show the file
Show(Format(u"The changes has been saved to the file\n%s\npress \"OK\" to view it", {path}), MB_OK);
Open(u"", path);
)code"),
    // 19
    Lines(uR"code(
CTarn tarn;
if (!tarn.Open(AppFile(u"%sxml/19.xml")))
	return;

// nine bytes as Base64 text, stored as the text of "a"
const std::uint8_t bytes[] = {0xF9, 0x32, 0xEE, 0xC2, 0xA0, 0xFF, 0xFF, 0x01, 0x08};
std::u16string text = tarn.Base64Encode(bytes, sizeof bytes);
tarn.GetRoot()->GetChild(u"a")->SetValue(text);

std::u16string path = AppFile(u"%sxml/19_2.xml");
DeleteFile(path);
if (!tarn.Save(path)) {
	Show(Format(u"The changes could not be saved to the file\n%s", {path}), MB_ICONERROR);
	return;
}
Show(Format(u"The changes has been saved to the file\n%s\npress \"OK\" to view it", {path}), MB_OK);
Open(u"", path);
)code"),
    // 20
    Lines(uR"code(
CTarn tarn;
if (!tarn.Open(AppFile(u"%sxml/20.xml")))
	return;

// the Base64 text of "a"
std::u16string text = tarn.GetRoot()->GetChild(u"a")->GetValue();

// the first call gives the size, the second fills a buffer of that size
std::int32_t size = 0;
tarn.Base64Decode(text, nullptr, size);
std::vector<std::uint8_t> buffer(size);
tarn.Base64Decode(text, buffer.data(), size);

// "0x%02X " for each byte
std::u16string message;
for (std::int32_t i = 0; i < size; ++i)
	message += FromHexByte(buffer[i]) + u" ";
Show(message, MB_OK);
)code"),
    // 21
    Lines(uR"code(
std::u16string prefix = u"ns";
std::u16string uri = u"http://nimbrel.example/samples/ns-a";
std::u16string path = AppFile(u"%sxml/21.xml");
DeleteFile(path);

// the root ns:xmlRoot in that namespace
CTarn tarn;
if (!tarn.Create(u"xmlRoot", prefix, uri))
	return path;

// ns:a in the same namespace, appended to the root
CTarnNode node(tarn.CreateNode(u"a", prefix, uri));
tarn.GetRoot()->AttachChild(node);
tarn.Save(path);
return path;
)code"),
    // 22
    Lines(uR"code(
CTarn tarn;
if (!tarn.Open(AppFile(u"%sxml/22.xml")))
	return;

// the file's default namespace needs a prefix of its own in XPath
tarn.AddSelectionNamespace(u"def", u"http://nimbrel.example/samples/ns-a");
tarn.AddSelectionNamespace(u"ns", u"http://nimbrel.example/samples/ns-b");

CTarnNode node(tarn.SelectSingleNode(u"//def:xmlRoot/def:a/def:b[@ns:id=2]"));
if (node.IsNull())
	return;

// the attribute by the name written in the file
Show(node.GetAttribute(u"ns:id"), MB_OK);
)code"),
    // 23
    Lines(uR"code(
std::u16string uri = u"http://nimbrel.example/samples/ns-a";
std::u16string path = AppFile(u"%sxml/23.xml");
DeleteFile(path);

CTarn tarn;
if (!tarn.Create(u"xmlRoot", u"", u""))
	return path;

// eight typed attributes of "a", all in the namespace
CTarnNode node(tarn.GetRoot()->GetChild(u"a"));
node.SetAttribute(u"int", 1, u"ns", uri);
node.SetAttribute(u"long", 2321321LL, u"ns", uri);
node.SetAttribute(u"float", 5.02f, u"ns", uri);
node.SetAttribute(u"double", 25.8529, u"ns", uri);
node.SetAttribute(u"DWORD", DWORD{1834557}, u"ns", uri);
node.SetAttribute(u"bool", true, u"ns", uri);
node.SetAttribute(u"int64", 100000000000000LL, u"ns", uri);
node.SetAttribute(u"string", u"hello", u"ns", uri);

tarn.Save(path);
return path;
)code"),
    // 24
    Lines(uR"code(
CTarn tarn;
CXsl xsl;
if (!tarn.Open(AppFile(u"%sxml/24.xml")) || !xsl.Open(AppFile(u"%sxml/24.xsl")))
	return;

// transform into a fresh 24_2.htm
std::u16string path = AppFile(u"%sxml/24_2.htm");
DeleteFile(path);
if (!xsl.TransformToFile(tarn, path)) {
	Show(Format(u"The xml + xsl could not be transformed to file\n%s", {path}), MB_ICONERROR);
	return;
}

// say so, and show the page
Show(Format(u"The xml + xsl has been transformed to file\n%s\npress \"OK\" to view it", {path}), MB_OK);
Open(u"", path);
)code"),
    // 25
    Lines(uR"code(
std::u16string path = AppFile(u"%sxml/25.xml");
CTarn tarn;
tarn.Create(u"xmlRoot", u"", u"");

// sixteen nested "a", each created below the one before
CTarnNodePtr node = tarn.GetRoot();
for (int level = 0; level < 16; ++level)
	node = node->GetChild(u"a", 1);

// indented, in the encoding ISO-8859-1
if (!tarn.SaveWithFormatted(path, u"ISO-8859-1")) {
	Show(Format(u"The format xml could not be saved to file\n%s", {path}), MB_ICONERROR);
	return path;
}
Show(Format(u"The format xml has been save to file\n%s\npress \"OK\" to view it ", {path}), MB_OK);
Open(u"edit", path);
return path;
)code"),
    // 26
    Lines(uR"code(
std::u16string xmlPath = AppFile(u"%sxml/26.xml");
std::u16string xslPath = AppFile(u"%sxml/26.xsl");
CTarn tarn;
CXsl xsl;
if (!tarn.Open(xmlPath) || !xsl.Open(xslPath))
	return;

std::u16string path = AppFile(u"%sxml/26_2.htm");
DeleteFile(path);
// the stylesheet's parameter param1, then the transform
xsl.AddParameter(u"param1", u"999");
if (!xsl.TransformToFile(tarn, path)) {
	Show(Format(u"The xml + xsl could not be transformed to file\n%s", {path}), MB_ICONERROR);
	return;
}
Show(Format(u"The xml + xsl has been transformed to file\n%s\npress \"OK\" to view it", {path}), MB_OK);
Open(u"", path);
)code"),
};

} // namespace

// The span refers to the constant table itself. Nothing is copied, and the views stay valid for
// the whole run. The table is constexpr, so unlike the code texts it is ready before any run-time
// initialisation.
std::span<const std::u16string_view> Groups() { return kGroups; }

// Gives all 26 rows in table order, whatever their group; the caller does the filtering. The
// dialog walks this list once per group and keeps the rows whose group matches, so the order of
// the rows within a group decides the order of its tree items.
std::span<const Entry> Entries() { return kEntries; }

// Returns a pointer into the constant table, so the caller must not delete it and may keep it as
// long as it likes. The result is null for a number without a row, such as 0 or 27, and callers
// have to test it; both the dialog and AddressOf do.
const Entry* Find(int nNumber) {
    // The number cannot serve as an index, because the rows follow the tree and not the numbers:
    // index 3 holds sample 25, and index 9 holds sample 17. With 26 rows a plain scan is enough.
    // If a number were entered twice, the first row would win, and the second would still show in
    // the tree but with the first one's description and file.
    for (const Entry& entry : kEntries)
        if (entry.nNumber == nNumber) return &entry;
    // Reached only after every row has been compared, so null means that the number is not in the
    // catalogue.
    return nullptr;
}

// Does not report an unknown number: where Find gives null, this gives the empty text of slot 0,
// so the result can be used without a test. It is a reference to a constant that lives until the
// program's static data is destroyed. The dialog assigns it to m_strCode and so works on a copy.
const std::u16string& CodeText(int nNumber) {
    // The range is tested while the number is still signed. A negative number cast to size_t would
    // become a huge index far outside the array. Both ends are included: 1 is the first real text
    // and 26 the last slot of the 27. The upper bound is written out here and does not follow the
    // array's size.
    return nNumber >= 1 && nNumber <= 26 ? g_codeTexts[static_cast<std::size_t>(nNumber)] : g_codeTexts[0];
}

// Builds the address the dialog's HTML view shows when a sample is selected. With the path
// "/demo/", sample 4 has the pattern "%sxml/04.xml" and gives "/demo/xml/04.xml". No separator is
// added between the two parts, so the path has to end with its own: "/demo" would give
// "/demoxml/04.xml".
std::u16string AddressOf(int nNumber, const std::u16string& strAppPath) {
    const Entry* entry = Find(nNumber);
    // The null test must come first, since the second test reads through the pointer. Two
    // different cases end here: a number without a row, and a sample without a file to show
    // beforehand. The second kind is also the one whose code text ends by returning a path, so the
    // view has something to show only after the sample has run.
    if (!entry || entry->strFile.empty()) return std::u16string(kBlankPage);
    // Every file pattern holds one "%s", at its start.
    std::u16string address(entry->strFile);
    // For the present patterns this finds position 0. Searching instead of assuming the start also
    // lets a pattern carry the marker further in.
    const std::size_t at = address.find(u"%s");
    // Only the two characters of the marker are replaced, and only once, so a "%s" that happens to
    // be part of the application path is kept as it is. The test for npos matters because replace
    // throws std::out_of_range when the position lies beyond the end; a pattern without the marker
    // is returned unchanged.
    if (at != std::u16string::npos) address.replace(at, 2, strAppPath);
    // The result is plain joined text. Whether the file exists is not checked here, and no
    // characters are escaped, so spaces in the application path reach the caller as they are.
    return address;
}

} // namespace Catalogue
