// Linked into neocast_faults, the test build of neocast whose commits stop where a test says.
// NEOCAST_COMMIT_FAULT holds one or more stops, separated by commas, each "STEP:N:ACTION":
// STEP is begin, rename, renamed or restore; N counts that step's calls from 1 across the run;
// ACTION is "fail" (the step fails with EXDEV, as a rename across file systems does),
// "signal=S" (raise signal S there) or "sleep=MS" (wait MS milliseconds, for the races).
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "../../host/files.h"

namespace {

using neocast::host::CommitStep;

struct Stop {
    CommitStep step;
    int call;
    std::string action;
};

std::vector<Stop>& stops() {
    static std::vector<Stop> list;
    return list;
}

int counts[4] = {};

bool stepNamed(const std::string& name, CommitStep& step) {
    static const char* const kNames[] = {"begin", "rename", "renamed", "restore"};
    for (int i = 0; i < 4; ++i) {
        if (name == kNames[i]) {
            step = static_cast<CommitStep>(i);
            return true;
        }
    }
    return false;
}

int onStep(CommitStep step, std::size_t /*index*/) {
    const int call = ++counts[static_cast<int>(step)];
    int result = 0;
    for (const Stop& stop : stops()) {
        if (stop.step != step || stop.call != call) {
            continue;
        }
        if (stop.action == "fail") {
            result = EXDEV;
        } else if (stop.action.rfind("signal=", 0) == 0) {
            std::raise(std::atoi(stop.action.c_str() + 7));
        } else if (stop.action.rfind("sleep=", 0) == 0) {
            usleep(static_cast<useconds_t>(std::atoi(stop.action.c_str() + 6)) * 1000);
        }
    }
    return result;
}

const bool installed = [] {
    const char* text = std::getenv("NEOCAST_COMMIT_FAULT");
    if (text == nullptr) {
        return false;
    }
    std::string rest = text;
    while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        const std::string item = rest.substr(0, comma);
        rest = comma == std::string::npos ? "" : rest.substr(comma + 1);
        const std::size_t a = item.find(':');
        const std::size_t b = item.find(':', a + 1);
        Stop stop{};
        if (a == std::string::npos || b == std::string::npos ||
            !stepNamed(item.substr(0, a), stop.step)) {
            std::abort(); // a test that cannot say what it wants is broken
        }
        stop.call = std::atoi(item.substr(a + 1, b - a - 1).c_str());
        stop.action = item.substr(b + 1);
        stops().push_back(stop);
    }
    neocast::host::setCommitHook(onStep);
    return true;
}();

} // namespace
