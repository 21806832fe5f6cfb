// The engine objects behind the public classes. Each opaque type of the public header stands for one
// engine type: a pointer to it is the engine object itself, and a class holding one holds one counted
// reference on it, taken and dropped only through these calls.
#pragma once

#include <nimbrel/Tarn.h>

#include "engine/Dom.h"
#include "engine/Xslt.h"

#include <utility>

namespace Nimbrel::Detail {

template <class Opaque> struct EngineTypeOf;
template <> struct EngineTypeOf<NodeObject> { using Type = Engine::Node; };
template <> struct EngineTypeOf<NodeListObject> { using Type = Engine::NodeList; };
template <> struct EngineTypeOf<DocumentObject> { using Type = Engine::Document; };
template <> struct EngineTypeOf<TemplateObject> { using Type = Engine::Template; };
template <> struct EngineTypeOf<ProcessorObject> { using Type = Engine::Processor; };
template <class Opaque> using EngineType = typename EngineTypeOf<Opaque>::Type;

// The engine object held; null for none.
template <class Opaque> EngineType<Opaque>* Get(Opaque* held) noexcept {
    return reinterpret_cast<EngineType<Opaque>*>(held);
}

// A new reference to the engine object held.
template <class Opaque> Engine::Ref<EngineType<Opaque>> Share(Opaque* held) noexcept {
    return Engine::Ref<EngineType<Opaque>>::Share(Get(held));
}

// Holds what object refers to (with a reference of its own) in place of what was held.
template <class Opaque> void Put(Opaque*& held, const Engine::Ref<EngineType<Opaque>>& object) noexcept {
    EngineType<Opaque>* p = object.Get();
    if (p) IntrusiveAddRef(p);
    if (Opaque* old = std::exchange(held, reinterpret_cast<Opaque*>(p))) IntrusiveRelease(Get(old));
}

// The same, taking over object's reference rather than sharing it: most calls fill a handle with a
// reference they made for it, and each saves a count up and down.
template <class Opaque> void Put(Opaque*& held, Engine::Ref<EngineType<Opaque>>&& object) noexcept {
    if (Opaque* old = std::exchange(held, reinterpret_cast<Opaque*>(object.Yield()))) IntrusiveRelease(Get(old));
}

// Holds what other holds.
template <class Opaque> void Copy(Opaque*& held, Opaque* other) noexcept { Put(held, Share(other)); }

// Holds nothing.
template <class Opaque> void Drop(Opaque*& held) noexcept { Put(held, {}); }

} // namespace Nimbrel::Detail
