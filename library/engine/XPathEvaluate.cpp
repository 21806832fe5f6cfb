// The value of any XPath expression, converted as XPath's string(), number() and boolean() convert it:
// the same evaluation as the selections, and libxml2's own conversions.
#include "Dom.h"

#include "Failure.h"
#include "Parse.h"
#include "Utf.h"
#include "XPath.h"

#include <libxml/xpathInternals.h>

#include <cstring>
#include <memory>

namespace Nimbrel::Engine {

namespace {

struct FreeObject {
    void operator()(xmlXPathObjectPtr object) const noexcept { xmlXPathFreeObject(object); }
};
using Value = std::unique_ptr<xmlXPathObject, FreeObject>;

// The value of expr with node as context; null with the cause noted.
Status ValueOf(Node* node, std::u16string_view expr, Value& out) {
    if (!node) return kInvalidArg;
    xmlXPathObjectPtr result = nullptr;
    const Status s = EvaluateExpression(Raw(node), expr, result);
    out.reset(result);
    return s;
}

} // namespace

Status EvaluateString(Node* node, std::u16string_view expr, std::u16string& out) {
    Value value;
    const Status s = ValueOf(node, expr, value);
    if (Failed(s)) return s;
    QuietErrors quiet;
    const ClassicNumbers numbers; // a number's string form
    xmlChar* text = xmlXPathCastToString(value.get());
    const std::unique_ptr<xmlChar, void (*)(void*)> held(text, xmlFree);
    if (!text || quiet.OutOfMemory()) return Fail(kOutOfMemory, Cause::OutOfMemory, "memory ran out");
    std::u16string converted;
    AppendUtf16(text, std::strlen(reinterpret_cast<const char*>(text)), converted);
    out.swap(converted);
    return kOk;
}

Status EvaluateNumber(Node* node, std::u16string_view expr, double& out) {
    Value value;
    const Status s = ValueOf(node, expr, value);
    if (Failed(s)) return s;
    // A node-set's string value is made to be read as a number: short of memory it is missing.
    QuietErrors quiet;
    const double number = xmlXPathCastToNumber(value.get());
    if (quiet.OutOfMemory()) return Fail(kOutOfMemory, Cause::OutOfMemory, "memory ran out");
    out = number;
    return kOk;
}

Status EvaluateBoolean(Node* node, std::u16string_view expr, bool& out) {
    Value value;
    const Status s = ValueOf(node, expr, value);
    if (Failed(s)) return s;
    out = xmlXPathCastToBoolean(value.get()) != 0;
    return kOk;
}

} // namespace Nimbrel::Engine
