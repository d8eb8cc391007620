/*
 * Supplies the recording runner as the sim platform's command runner.
 */
#include "platform/Command.h"

namespace kto::platform {

std::unique_ptr<CommandRunner> makeSimCommandRunner() { return std::make_unique<RecordingCommandRunner>(); }

}  // namespace kto::platform
