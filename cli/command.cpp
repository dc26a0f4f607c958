/*
 * Maps how a command ended to the process's exit status, and reports misuse of the command line
 * with a hint at the right help.
 */
#include "command.h"

#include <cstddef>

namespace neocast::cli {

int exitStatus(host::Outcome outcome) {
    switch (outcome) {
        case host::Outcome::Done:
            return kExitConverted;
        case host::Outcome::Failed:
            return kExitFailed;
        case host::Outcome::Usage:
            break;
    }
    return kExitUsage;
}

int usageError(const std::string& path, const std::string& text) {
    host::Reporter reporter(true);
    // "neocast init" yields "init"; a bare "neocast" has no space and yields an empty command
    // name.
    const std::size_t space = path.find(' ');
    reporter.error(
        text, host::Reporter::usageHint(space == std::string::npos ? "" : path.substr(space + 1)));
    return kExitUsage;
}

} // namespace neocast::cli
