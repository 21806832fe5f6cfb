// The two namespace URIs of the namespace samples. xml/22.xml spells them exactly so.
#pragma once

namespace Samples {

// Namespace URI A: the elements of samples 21 and 22 and the attributes of sample 23.
inline constexpr char16_t kNamespaceUriA[] = u"http://nimbrel.example/samples/ns-a";
// Namespace URI B: the attribute "id" that sample 22 looks up.
inline constexpr char16_t kNamespaceUriB[] = u"http://nimbrel.example/samples/ns-b";

} // namespace Samples
