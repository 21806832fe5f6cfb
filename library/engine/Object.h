// The engine's object model: integer statuses, counted objects and the class registry through which
// every engine object is created, so that a class can be unavailable and the caller falls back.
#pragma once

#include "Cause.h"
#include "Ref.h"

#include <cstdint>
#include <string>
#include <utility>

namespace Nimbrel::Engine {

// 0 is success; kNoResult is success without a result (nothing found); negative values are failures.
using Status = std::int32_t;
inline constexpr Status kOk = 0;
inline constexpr Status kNoResult = 1;
inline constexpr Status kFail = -1;
inline constexpr Status kInvalidArg = -2;  // a null pointer, a bad name, a string that is not text
inline constexpr Status kOutOfMemory = -3; // also a bound of the engine exceeded
inline constexpr Status kUnavailable = -4; // the class cannot be created
inline constexpr Status kRejected = -5;    // a setting, property value or operation the object refuses
inline constexpr Status kSyntax = -6;      // an XPath expression or text the engine cannot parse
inline constexpr Status kIo = -7;          // a file could not be read or written
// Why a document cannot be saved as it is, each told apart for the caller's diagnostics.
inline constexpr Status kUnknownEncoding = -8;   // an encoding the engine cannot both write and read back
inline constexpr Status kUnencodable = -9;       // a character the encoding lacks where no reference can stand
inline constexpr Status kUnwritable = -10;       // content no XML text can hold ("--" in a comment, U+0001)
inline constexpr Status kBadDeclaration = -11;   // the "xml" processing instruction is no XML declaration
inline constexpr Status kUndeclaredEntity = -12; // a reference that only an unkept parameter entity allowed

inline bool Failed(Status s) noexcept { return s < 0; }

// Base of every counted engine object but nodes. Created with one reference, which Ref::Adopt takes.
// Counts are not atomic: an object and everything made from it are used by one thread at a time.
class Object {
public:
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;
    void AddRef() noexcept { ++m_refs; }
    void Release() noexcept {
        if (--m_refs == 0) delete this;
    }

protected:
    Object() noexcept = default;
    virtual ~Object() = default;

private:
    std::uint32_t m_refs = 1;
};

inline void IntrusiveAddRef(Object* p) noexcept { p->AddRef(); }
inline void IntrusiveRelease(Object* p) noexcept { p->Release(); }

template <class T, class... Args> Ref<T> MakeObject(Args&&... args) {
    return Ref<T>::Adopt(new T(std::forward<Args>(args)...));
}

// The engine classes, in the order the document versions are listed.
enum class ClassId {
    DOMDocument60,
    DOMDocument30,
    DOMDocument50,
    DOMDocument40,
    DOMDocument26,
    DOMDocument,
    FreeThreadedDOMDocument,
    MXXMLWriter,
    SAXXMLReader,
    XSLTemplate,
    Count
};

// How the registry answers for one class. The defaults make every class available and accept every setting.
struct ClassBehaviour {
    // Status a creation reports: negative makes the class unavailable; kNoResult creates the object but says so.
    Status createStatus = kOk;
    // Name of a setting (property, or "resolveExternals", "preserveWhiteSpace", "validateOnParse")
    // that documents of this class refuse.
    std::u16string rejectedSetting;
};

class Registry {
public:
    // The behaviour of a class; tests change it.
    static ClassBehaviour& Of(ClassId id) noexcept;
    // Every class available again, nothing refused.
    static void Restore() noexcept;
};

// Creates a T as the registry lets class id be created: the registry's status, and the object unless that
// status is a failure (out is empty then).
template <class T, class... Args> Status CreateRegistered(ClassId id, Ref<T>& out, Args&&... args) {
    out.Reset();
    const Status s = Registry::Of(id).createStatus;
    if (!Failed(s)) out = MakeObject<T>(std::forward<Args>(args)...);
    return s;
}

// Initialises libxml2 and libxslt once, silences them and installs the engine's loaders.
void Initialise() noexcept;

} // namespace Nimbrel::Engine
