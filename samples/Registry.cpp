#include "Registry.h"

#include "Samples.h"

// kSampleCode: the marked regions of the samples' sources, extracted at build time.
#include "SampleCode.inc"

namespace Samples {

namespace {

using namespace std::string_view_literals;

constexpr std::array<std::u16string_view, 5> kGroups = {u"Generic"sv, u"Node"sv, u"Nodes"sv, u"Namespace"sv, u"Xsl"sv};

constexpr SampleEntry Run(int n, std::u16string_view group, std::u16string_view label, std::u16string_view description,
                          std::u16string_view file, std::array<std::u16string_view, 2> inputs,
                          std::u16string_view output, void (*pfn)()) {
    return {n, group, label, description, file, inputs, output, pfn, nullptr};
}
constexpr SampleEntry RunForPath(int n, std::u16string_view group, std::u16string_view label,
                                 std::u16string_view description, std::array<std::u16string_view, 2> inputs,
                                 std::u16string_view output, std::u16string (*pfn)()) {
    // A routine that hands back a path shows no file of its own on selection.
    return {n, group, label, description, {}, inputs, output, nullptr, pfn};
}

constexpr std::array<SampleEntry, 26> kEntries = {{
    RunForPath(1, u"Generic", u"Open existing file",
               u"Openning an existing xml file by CTarn::Open, this method is also used to create new xml file, see "
               u"\"Create new file\" for reference",
               {u"01.xml"}, u"", Sample01),
    RunForPath(2, u"Generic", u"Create new file", u"Create a new xml file with a name for the node root", {}, u"02.xml",
               Sample02),
    RunForPath(3, u"Generic", u"Load from string", u"Load xml from a string and then save to file", {}, u"03.xml",
               Sample03),
    RunForPath(25, u"Generic", u"Save formatted",
               u"This sample show how to save the xml in formatted output, also allow you to indicate the encoding, "
               u"thanks to kestin_'s advice",
               {}, u"25.xml", Sample25),
    Run(4, u"Node", u"Get the root node",
        u"Get the root node. here we get the name of the node by CTarnNode::GetName()", u"%sxml/04.xml", {u"04.xml"},
        u"", Sample04),
    Run(5, u"Node", u"Query by XPath",
        u"XPath is a very powerful manner to query the node we need. Here to get the node whose name is \"a\" and "
        u"whose parent node is \"b\" and whose \"id\" is 1. then we show the value of attribute \"myAttribute\" ",
        u"%sxml/05.xml", {u"05.xml"}, u"", Sample05),
    Run(6, u"Node", u"Get existing child",
        u"CTarnNode::GetChild is a useful method to get the special child by its name, NOTE: the 2nd param indicated "
        u"whether you want to create the child if not exist",
        u"%sxml/06.xml", {u"06.xml"}, u"", Sample06),
    Run(7, u"Node", u"Get child(create if not exist)",
        u"Also sometimes you want get the child which may not exist, so just indicated the 2nd param of "
        u"CTarn::GetChild with default(TRUE), and the child will be created if not exist",
        u"%sxml/07.xml", {u"07.xml"}, u"07_2.xml", Sample07),
    Run(8, u"Node", u"Create node(the 2nd way)",
        u"Though we can create a child by CTarnNode::GetChild or CTarnNode::CreateChild, but sometime if we want to "
        u"create more than one children with the same name, we need CTarnNode::NewChild",
        u"%sxml/08.xml", {u"08.xml"}, u"08_2.xml", Sample08),
    Run(17, u"Node", u"Create node(the 3rd way)",
        u"Though we can create a child by CTarnNode::GetChild or CTarnNode::NewChild, but sometime we can do it by "
        u"CTarnNode::CreateNode",
        u"%sxml/17.xml", {u"17.xml"}, u"17_2.xml", Sample17),
    Run(9, u"Node", u"Remove node", u"To remove a node and its children by CTarnNode::Detach", u"%sxml/09.xml",
        {u"09.xml"}, u"09_2.xml", Sample09),
    Run(10, u"Node", u"Move node",
        u"To move a node and its children from one location to another by CTarnNode::AttachNode and CTarnNode::Detach",
        u"%sxml/10.xml", {u"10.xml"}, u"10_2.xml", Sample10),
    Run(11, u"Node", u"Get value",
        u"The 2nd parameter of the CTarnNode::GetValue method is used to indicate the type of return value and the "
        u"default return value if the value is not exist",
        u"%sxml/11.xml", {u"11.xml"}, u"", Sample11),
    Run(12, u"Node", u"Set value", u"To set the value by CTarnNode::SetValue", u"%sxml/12.xml", {u"12.xml"},
        u"12_2.xml", Sample12),
    Run(13, u"Node", u"Get attribute",
        u"The 2nd parameter of the CTarnNode::GetAttribute method is used to indicate the type of return value and the "
        u"default return value if the value is not exist",
        u"%sxml/13.xml", {u"13.xml"}, u"", Sample13),
    Run(14, u"Node", u"Set attribute", u"To set the value by CTarnNode::SetAttribute", u"%sxml/14.xml", {u"14.xml"},
        u"14_2.xml", Sample14),
    Run(19, u"Node", u"Save binary", u"To save the binary to the xml file, you need do base64 encode first",
        u"%sxml/19.xml", {u"19.xml"}, u"19_2.xml", Sample19),
    Run(20, u"Node", u"Export binary",
        u"The binary data has been saved into the xml file as Base64 encoded string, then now export it out by "
        u"CTarn::Base64Decode",
        u"%sxml/20.xml", {u"20.xml"}, u"", Sample20),
    Run(15, u"Nodes", u"Get children", u"To get all the children by CTarnNode::GetChildren", u"%sxml/15.xml",
        {u"15.xml"}, u"", Sample15),
    Run(16, u"Nodes", u"Query by XPath",
        u"XPath is a very powerful manner to query the nodes we need. Here to get the nodes whose name is \"a\" .then "
        u"we show the value of attribute \"id\" ",
        u"%sxml/16.xml", {u"16.xml"}, u"", Sample16),
    Run(18, u"Nodes", u"Remove children", u"To remove all the children by CTarnNode::RemoveChildren", u"%sxml/18.xml",
        {u"18.xml"}, u"18_2.xml", Sample18),
    RunForPath(21, u"Namespace", u"Create node with namespace", u"This sample show how to create node with namespace",
               {}, u"21.xml", Sample21),
    Run(22, u"Namespace", u"XPath query in default namespace",
        u"This sample show how to query by xpath for document with default namespace", u"%sxml/22.xml", {u"22.xml"},
        u"", Sample22),
    RunForPath(23, u"Namespace", u"Attribute with namespace",
               u"This sample show how to create attribute with namespace", {}, u"23.xml", Sample23),
    Run(24, u"Xsl", u"Transform xml + xsl to html",
        u"To transform the xml file by the xsl file into a html file by CXsl::TransformToFile", u"%sxml/24.xml",
        {u"24.xml", u"24.xsl"}, u"24_2.htm", Sample24),
    Run(26, u"Xsl", u"Passing parameter to XSLT", u"This sample show how to pass parameter(s) to XSLT", u"%sxml/26.xsl",
        {u"26.xml", u"26.xsl"}, u"26_2.htm", Sample26),
}};

} // namespace

std::span<const std::u16string_view> SampleGroups() { return kGroups; }

std::span<const SampleEntry> SampleEntries() { return kEntries; }

const SampleEntry* FindSample(int nNumber) {
    for (const SampleEntry& entry : kEntries)
        if (entry.nNumber == nNumber) return &entry;
    return nullptr;
}

std::u16string_view SampleCode(int nNumber) {
    return nNumber >= 1 && nNumber <= 26 ? kSampleCode[static_cast<std::size_t>(nNumber)] : kSampleCode[0];
}

} // namespace Samples
