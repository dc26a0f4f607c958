// The one way the suites run a program: in a working directory, with names added to or taken
// from the environment, standard input from /dev/null, standard output and error captured (or
// sent to a descriptor the test holds, a terminal for instance), under resource limits and, for
// root, as another user; the result is the exit status, or 128 + the signal that ended it.
// POSIX only (fork and exec): the Windows suites do not include it.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../test_support.h"

extern char** environ;

namespace neocast::testing {

struct RunResult {
    int status = -1; // the exit status, or 128 + the signal
    std::string out;
    std::string err;
};

// A limit on a resource of the child (RLIMIT_AS, RLIMIT_STACK...), soft and hard.
struct ResourceLimit {
    int resource = 0;
    rlim_t value = 0;
};

struct Launch {
    Launch(std::string program_, std::vector<std::string> args_, fs::path directory_ = {})
        : program(std::move(program_)), args(std::move(args_)), directory(std::move(directory_)) {}

    std::string program;
    std::vector<std::string> args;
    fs::path directory; // where it runs; empty for the test's own working directory
    // Names set in the child's environment; an empty value takes the name out.
    std::map<std::string, std::string> environment;
    int stdoutFd = -1; // given, standard output goes there and is not captured
    int stderrFd = -1; // the same for standard error
    std::vector<ResourceLimit> limits;
    int user = -1; // given (and run by root), the child runs with this user and group id
};

// A running child; waited for at the latest when it goes.
class Child {
public:
    explicit Child(const Launch& launch) {
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry = *e;
            if (launch.environment.count(entry.substr(0, entry.find('='))) == 0) {
                env.push_back(entry);
            }
        }
        for (const auto& [name, value] : launch.environment) {
            if (!value.empty()) {
                env.push_back(name + "=" + value);
            }
        }
        std::vector<std::string> argv{launch.program};
        argv.insert(argv.end(), launch.args.begin(), launch.args.end());
        std::vector<char*> argp;
        std::vector<char*> envp;
        for (std::string& a : argv) {
            argp.push_back(a.data());
        }
        for (std::string& e : env) {
            envp.push_back(e.data());
        }
        argp.push_back(nullptr);
        envp.push_back(nullptr);
        // Everything the child touches is ready before the fork: it only opens, changes
        // directory, limits and execs.
        captureOut_ = launch.stdoutFd < 0;
        captureErr_ = launch.stderrFd < 0;
        const std::string out = (capture_ / "out").string();
        const std::string err = (capture_ / "err").string();
        const std::string where = launch.directory.string();
        pid_ = fork();
        if (pid_ == 0) {
            const int in = open("/dev/null", O_RDONLY);
            const int o = captureOut_ ? open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644)
                                      : launch.stdoutFd;
            const int e = captureErr_ ? open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644)
                                      : launch.stderrFd;
            if (in < 0 || o < 0 || e < 0 || (!where.empty() && chdir(where.c_str()) != 0)) {
                _exit(127);
            }
            dup2(in, 0);
            dup2(o, 1);
            dup2(e, 2);
            for (const ResourceLimit& limit : launch.limits) {
                const rlimit both{limit.value, limit.value};
                setrlimit(limit.resource, &both);
            }
            if (launch.user >= 0 && (setgid(static_cast<gid_t>(launch.user)) != 0 ||
                                     setuid(static_cast<uid_t>(launch.user)) != 0)) {
                _exit(126);
            }
            execve(argp[0], argp.data(), envp.data());
            _exit(127);
        }
        if (pid_ < 0) {
            throw std::runtime_error("cannot run " + launch.program);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() {
        if (pid_ > 0) {
            wait();
        }
    }

    void signal(int number) const { kill(pid_, number); }

    RunResult wait() {
        int status = 0;
        waitpid(pid_, &status, 0);
        return ended(status);
    }

    // The result once the child ends, or none when it is still running after `limit`: a bound
    // for a test that would otherwise wait for ever on a child that does not end.
    std::optional<RunResult> waitFor(std::chrono::milliseconds limit) {
        const auto until = std::chrono::steady_clock::now() + limit;
        int status = 0;
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() >= until) {
                return std::nullopt;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return ended(status);
    }

private:
    RunResult ended(int status) {
        pid_ = 0;
        RunResult run;
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (captureOut_) {
            run.out = readText(capture_ / "out");
        }
        if (captureErr_) {
            run.err = readText(capture_ / "err");
        }
        return run;
    }

    TempDir capture_;
    bool captureOut_ = true;
    bool captureErr_ = true;
    pid_t pid_ = 0;
};

inline RunResult run(const Launch& launch) {
    Child child(launch);
    return child.wait();
}

} // namespace neocast::testing
