// The host's own file-system code: reading inputs that are regular files, and the staged outputs
// that implement the commit of a file set (a plug-in writes to temporary names beside the final
// ones, which are replaced together, or not at all, once the whole conversion has succeeded).
// Made in three parts: files.cpp (inputs, new files), staged_output.cpp (StagedOutput's
// reservation and commit, the signal cleanup's installation) over temporaries.{h,cpp} (the
// temporaries' names and holds, the list a signal empties, the sweep). Paths: paths.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "paths.h"

namespace neocast::host {

// Opens an input for reading in binary mode. Only a regular file (or a link to one) is opened:
// a FIFO, a device or a directory is refused without blocking on it or reading from it. Null
// with `error` set to the reason ("it is a FIFO, not a regular file", or the system's reason).
std::FILE* openInput(const fs::path& path, std::string& error);

// The whole of an input, under openInput's rule. False with `error` set.
bool readWholeFile(const fs::path& path, std::vector<std::uint8_t>& bytes, std::string& error);

// An input under openInput's rule, read in parts: its size is known once it is open, and any
// range of it is read when asked for, so that a reader that needs a few tiles of a large file
// takes memory for those only. Closed when it goes.
class InputFile {
public:
    InputFile() = default;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    InputFile(InputFile&& other) noexcept;
    InputFile& operator=(InputFile&& other) noexcept;
    ~InputFile();

    // False with `error` set to the reason, as openInput gives it.
    bool open(const fs::path& path, std::string& error);
    // The size when it was opened.
    std::uint64_t size() const { return size_; }
    // `count` bytes from `offset` into `bytes`. False with `error` set to the reason, also when
    // the file no longer holds them (it was cut since it was opened).
    bool read(std::uint64_t offset, std::size_t count, std::uint8_t* bytes,
              std::string& error) const;

private:
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

// Creates the folder outputs go into, with the folders above it, when it is missing; an empty
// path is the current folder. False with `error` set to the message, naming the folder.
bool createOutputDirectory(const fs::path& directory, std::string& error);

// Creates `path` holding `bytes`, only where nothing has that name: the bytes go to a temporary
// beside it, which is linked to the name once complete (so the name never holds part of them,
// and an existing file, whatever it is, is never touched). False with `error` set; `exists` is
// set when the name was taken.
bool createNewFile(const fs::path& path, std::string_view bytes, bool& exists, std::string& error);

// Writes `bytes` over the file at `path`, which must exist (a staged temporary): it is opened
// without being created, so that one a signal's cleanup removed while another thread writes
// does not come back. False with `error` set to the system's reason.
bool writeExistingFile(const fs::path& path, std::string_view bytes, std::string& error);

// Removes the temporaries of every live StagedOutput and ends the process by the signal's own
// default action, on SIGINT, SIGTERM, SIGHUP and SIGPIPE; so the shell sees 128 + the signal.
// SIGXFSZ is ignored: a write past the file-size limit fails (EFBIG) like any other.
void installSignalCleanup();

// The steps of StagedOutput::commit at which a test build can stop it. A hook returns 0 to go on,
// or an errno value that the step then fails with (at Begin, Rename and Restore). neocast itself
// sets no hook.
enum class CommitStep {
    Begin,   // the temporaries are written; nothing is locked or renamed yet
    Rename,  // before output `index` is renamed over its final name
    Renamed, // after it was
    Restore, // rolling back: before the earlier final of output `index` is put back
};
using CommitHook = int (*)(CommitStep step, std::size_t index);
void setCommitHook(CommitHook hook);

// Temporary files beside one final output or a final set. Every temporary name ends in the same
// three code units as its final name, after a common random stem, so a sprite's temporary pair
// (".neocast-Q7x2Ka.spr" and ".neocast-Q7x2Ka.pal") is exactly what planecast makes when it
// replaces the last three units of the name it is given with "pal". Finals that end in the same
// three units (game.SPR, game_1.SPR) take a number after the stem (".neocast-Q7x2Ka.1.SPR"), so
// each has its own temporary. The names are reserved by
// creating the files exclusively, so two runs in one directory never share a temporary.
//
// A final name that is a symbolic link stands for the file it leads to: that file is replaced
// and the link is kept. A final that exists must be a regular file and writable; a directory, a
// device, a FIFO or a socket is refused and left as it is.
//
// commit() replaces every final or none: each earlier final is kept under a temporary name until
// the whole set is renamed, and put back if a rename fails (the last one renamed needs none: its
// rename either fails, leaving it, or completes the set). A replaced final keeps its permission
// bits (and its owner and group where the process may set them). Commits into one directory are
// serialised between processes by an advisory lock on the directory itself, and no signal
// interrupts one. A StagedOutput that is destroyed uncommitted removes its temporaries, so the
// final names are never touched by a failed conversion; so does a signal (installSignalCleanup).
//
// The commit's order, which the callers rely on: first the names the set removes, then the finals
// from the last given to the first, so the first final is renamed last. A SIGKILL, which nothing
// can catch, stops the order anywhere: a final is then the earlier file or the new one, never part
// of one, and until the first final is renamed it is the earlier one (the file to name as the
// target in a Makefile, whose time `make` compares).
//
// Each temporary is held, while its run lasts, by an advisory lock on it, so what a run killed
// by SIGKILL left can be told from what a live run is writing: after each successful commit,
// under the directory's lock, files of these temporary names (".neocast-XXXXXX.*") that no run
// holds are removed from the directories of the set, once a run. Not on network file systems,
// whose locks do not tell the two apart.
class StagedOutput {
public:
    StagedOutput() = default;
    StagedOutput(const StagedOutput&) = delete;
    StagedOutput& operator=(const StagedOutput&) = delete;
    ~StagedOutput();

    // The temporaries are made in the directory of the first final, one for each; a final in
    // another directory (the asset build's lock, a linked final) has its temporary moved beside
    // it when the set is committed. False with `error` set when a final cannot be replaced or a
    // temporary cannot be made.
    bool reserve(const std::vector<fs::path>& finals, std::string& error);
    // The same, with names in the finals' directories that the new set does not have (files an
    // earlier set held): each that is a regular file when the set is committed is removed with
    // it, kept under a second name until the set is in and put back if it fails. Links and
    // anything else are left, and a name in a folder that is gone has nothing to remove.
    bool reserve(const std::vector<fs::path>& finals, const std::vector<fs::path>& removed,
                 std::string& error);

    const fs::path& temporary(std::size_t i) const { return outputs_[i].temporary; }

    // Replaces the final names with the temporaries, all or none. False with `error` set, and
    // every final as it was, when one cannot be replaced.
    bool commit(std::string& error);

    // Removes the temporaries that are still there.
    void discard();

private:
    struct Output {
        fs::path final;     // as given, for messages
        fs::path target;    // the file that is replaced: the final, through its symbolic links
        fs::path temporary; // what the plug-in writes; in the target's directory once committed
        int hold;           // the descriptor whose lock on the temporary says a live run owns it
    };
    class Commit; // the steps of one commit under the lock, and the changes it made
    bool moveBeside(Output& output, std::string& error);
    bool moveAllBeside(std::string& error);
    std::vector<fs::path> directoriesToLock();
    void removeTemporaries(); // and keeps the finals listed

    std::vector<Output> outputs_;
    std::vector<fs::path> removed_;
};

} // namespace neocast::host
