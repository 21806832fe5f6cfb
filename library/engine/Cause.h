// Why an engine call failed, in the engine's own words. The library maps each cause to the public
// Cause of the same name at one place (library/Diagnosis.h), so that the engine needs no public header.
#pragma once

#include <cstdint>

namespace Nimbrel::Engine {

enum class Cause : std::int32_t {
    None = 0,
    FileMissing = 1,      // no regular, readable file at the path
    NotWellFormed = 2,    // not well-formed XML, or not namespace-well-formed
    EntityExpansion = 3,  // entity references expand past the budget
    NestingDepth = 4,     // elements nest past the bound
    AttributeCount = 5,   // more attributes on an element than the bound
    InputSize = 6,        // more text than is read at once
    ExternalEntity = 7,   // an external entity or DTD that was not read
    Encoding = 8,         // an encoding that cannot be read, or written so that the file opens again
    NotRepresentable = 9, // content the encoding cannot hold where no reference may stand
    Io = 10,              // a file call failed
    OutOfMemory = 11,     // memory ran out
    NoDocument = 12,      // no document, or one without a root element
    InvalidPath = 13,     // a path that is no file name
    NotStylesheet = 14,   // a document that does not compile as a stylesheet
    NoStylesheet = 15,    // a transform without a stylesheet
    TransformFailed = 16, // the stylesheet stopped with an error
    Unavailable = 17,     // an engine class could not be created or configured
    Other = 18,           // no cause given
};

} // namespace Nimbrel::Engine
