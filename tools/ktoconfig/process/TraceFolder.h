#pragma once
// The per-user folder of the trace log. The trace writes into the working
// folder when its own folder is missing, so the program makes it first.
#include <string>

namespace kto::cli {

// Makes <Local AppData>/Corvantis/TaviClient (each missing folder mode
// 0700). Returns the folder, or "" with `problem` saying why it could not.
std::string ensureTraceFolder(std::string& problem);

}  // namespace kto::cli
