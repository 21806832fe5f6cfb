/// @file
/// NIMBREL_API marks the library's public classes and functions. The library is compiled with hidden
/// visibility, so a shared libnimbrel exports these and nothing of its engine.
#pragma once

#if defined(__GNUC__)
#define NIMBREL_API __attribute__((visibility("default")))
#else
#define NIMBREL_API
#endif
