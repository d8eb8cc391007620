#pragma once

namespace kto::cli {

// Called last, when the program is about to exit with its capture links
// still open: the kernel's release of a packet socket waits for a network
// grace period (tens of milliseconds), and a process's exit waits for the
// release of what it closes last. A small helper process keeps a copy of
// each packet socket until this process is gone and then closes them, so
// the release happens after the shell already has its answer. The helper
// holds nothing else (no terminal, no pipe of the caller's). Does nothing
// when no packet socket is open or the helper cannot be started.
void handOffPacketSockets() noexcept;

}  // namespace kto::cli
