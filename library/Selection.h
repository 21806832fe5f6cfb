// Selections that say why they failed: the one path of the document's and the nodes' SelectNodes and
// SelectSingleNode to the engine.
#pragma once

#include <nimbrel/Tarn.h>

#include "engine/Dom.h"

#include <string_view>

namespace Nimbrel::Detail {

// The root element of document; empty without a document or root.
Engine::Ref<Engine::Node> RootOf(const CTarn& document);
// What expr selects from node, or a list-less list that keeps why not (NoDocument for a null node: the
// document has no root element). why holds the same diagnostic, None on success.
Engine::Ref<Engine::NodeList> Selection(Engine::Node* node, std::u16string_view expr, TarnDiagnostic& why);
// The first node expr selects from node (empty for none), with why as Selection gives it.
Engine::Ref<Engine::Node> SingleSelection(Engine::Node* node, std::u16string_view expr, TarnDiagnostic& why);

} // namespace Nimbrel::Detail
