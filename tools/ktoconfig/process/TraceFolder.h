#pragma once
// The per-user folder of the trace log. Without its own folder the trace
// would look at the working folder, so the program makes it first.
#include <string>

namespace kto::cli {

// Makes <Local AppData>/Corvantis/TaviClient (each missing folder mode
// 0700), never a missing home folder. Returns the folder, or "" with
// `problem` saying why it could not.
// `noPlace` is set when the account has no data folder to write in at all
// (HOME unset or missing, as service accounts have): nothing is wrong then.
std::string ensureTraceFolder(std::string& problem, bool& noPlace);

}  // namespace kto::cli
