// Everything the host says on stderr: errors and warnings in the project's message style, and
// the progress bar that the plug-in's progress callback feeds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "../frame/plugin_api.h"

namespace neocast::host {

// How a command, or one file of it, ended: done, failed (exit status 1) or refused as wrong
// usage (2).
enum class Outcome { Done, Failed, Usage };

class Reporter {
public:
    // The progress bar is drawn only when stderr is a terminal and `quiet` is false. Messages are
    // always written.
    explicit Reporter(bool quiet);
    Reporter(const Reporter&) = delete;
    Reporter& operator=(const Reporter&) = delete;
    ~Reporter();

    // "error: TEXT", and the hint on an indented line below it when there is one.
    void error(const std::string& text, const std::string& hint = {});
    void warning(const std::string& text, const std::string& hint = {});

    // A file of a batch starts; the bar shows "[index+1/count] name" and the batch's share done,
    // as cells and as a percentage.
    void beginFile(std::size_t index, std::size_t count, const std::string& name);
    // Percent of the current file done, 0 to 100; the bar never moves back within a file.
    void progress(int percent);
    // Removes the bar from the terminal.
    void clearBar();

    // The plug-in's ProgressCallback. It reaches the Reporter that was created last and is still
    // alive: the callback carries no context of its own.
    static void PLUGIN_CALL onPluginProgress(int32_t percent);

    // The hint under a usage error: where the command's usage is told.
    // `command` is empty for neocast's own usage.
    static std::string usageHint(const std::string& command) {
        std::string text = "Run \"neocast";
        text += command.empty() ? "" : " " + command;
        return text + " --help\" for the usage.";
    }

    // A path or name as messages show it: in double quotes, escaped, and cut after its first
    // kQuotedCharacters characters (whole UTF-8 ones) to "...", then how many more it has, so
    // that a long value from a file does not bury the message: "abc..." (1500 more characters).
    static std::string quoted(const std::string& path);
    static constexpr std::size_t kQuotedCharacters = 200;
    // Text as messages show it: control characters (C0, DEL and, in UTF-8, C1) escaped as \n,
    // \r, \t or \xHH (\u00HH for C1), so that no text from a file or the command line breaks a
    // message's line or reaches the terminal as a control; so is each byte that is not part of
    // a UTF-8 character (\xHH). Everything else is kept as it is.
    static std::string escaped(const std::string& text);

private:
    void message(const char* prefix, const std::string& text, const std::string& hint);
    void draw();

    bool bar_;
    std::size_t index_ = 0;
    std::size_t count_ = 0;
    int percent_ = 0;
    std::string name_;
    std::size_t drawnWidth_ = 0;
    Reporter* previous_;
};

} // namespace neocast::host
