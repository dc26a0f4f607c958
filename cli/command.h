// What neocast's commands share: the exit statuses, the usage error in the tool's form, and a
// command's shape (its options added to the app, its run once the words are parsed). Each
// command is its own file: command_convert.cpp (sprite and fix), command_preview.cpp,
// command_build.cpp and command_init.cpp; main.cpp reads the words and hands them to one.
#pragma once

#include <CLI/CLI.hpp>

#include <memory>
#include <string>

#include "../host/plugin_choice.h"
#include "../host/report.h"

namespace neocast::cli {

inline constexpr int kExitConverted = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

// The exit status of a command that ended so.
int exitStatus(host::Outcome outcome);

// A usage error in the tool's form, with the pointer to the help of the command concerned;
// `path` is "neocast" or "neocast COMMAND". The usage status.
int usageError(const std::string& path, const std::string& text);

// One command: the CLI11 subcommand that holds its options, and its run once they are read.
class Command {
public:
    explicit Command(CLI::App* options) : options_(options) {}
    Command(const Command&) = delete;
    Command& operator=(const Command&) = delete;
    Command(Command&&) = delete;
    Command& operator=(Command&&) = delete;
    virtual ~Command() = default;

    CLI::App* options() const { return options_; }
    // Checks what the options could not check alone, runs, and gives the exit status.
    virtual int run() = 0;

private:
    CLI::App* options_;
};

// Each command's options added to `app` as a subcommand, in the order the help lists them.
// `argv0` is how neocast was started (where the plug-ins are looked for first), or null.
std::unique_ptr<Command> addConvertCommand(CLI::App& app, host::Kind kind, const char* argv0);
std::unique_ptr<Command> addPreviewCommand(CLI::App& app);
std::unique_ptr<Command> addBuildCommand(CLI::App& app);
std::unique_ptr<Command> addInitCommand(CLI::App& app);

} // namespace neocast::cli
