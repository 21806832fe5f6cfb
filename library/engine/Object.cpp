#include "Object.h"

#include "Parse.h"
#include "Xslt.h"

#include <libxml/parser.h>

#include <array>
#include <mutex>

namespace Nimbrel::Engine {

namespace {
std::array<ClassBehaviour, static_cast<std::size_t>(ClassId::Count)>& Behaviours() noexcept {
    static std::array<ClassBehaviour, static_cast<std::size_t>(ClassId::Count)> behaviours;
    return behaviours;
}
} // namespace

ClassBehaviour& Registry::Of(ClassId id) noexcept { return Behaviours()[static_cast<std::size_t>(id)]; }

void Registry::Restore() noexcept { Behaviours().fill(ClassBehaviour{}); }

void InstallEntityLoader() noexcept; // Parse.cpp

void Initialise() noexcept {
    static std::once_flag once;
    std::call_once(once, [] {
        QuietErrors quiet; // what libxml2 cannot set up is reported by the call that needs it
        xmlInitParser();
        InstallEntityLoader();
        InitialiseXslt();
    });
}

} // namespace Nimbrel::Engine
