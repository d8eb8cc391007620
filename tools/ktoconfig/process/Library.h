#pragma once

namespace kto::cli {

// Builds the process-wide state the library's load hook builds for the
// shared library (the program links the layers statically): the trace log,
// the error tables, the discovery state.
void startLibrary();

}  // namespace kto::cli
