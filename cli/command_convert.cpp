// `neocast sprite` and `neocast fix`: PNGs into tile files through a plug-in (host/convert.h).
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "../host/convert.h"
#include "../host/files.h"
#include "../host/plugin_choice.h"
#include "../host/report.h"
#include "command.h"
#include "help.h"

namespace neocast::cli {

namespace {

using namespace host;

class ConvertCommand : public Command {
public:
    ConvertCommand(CLI::App& app, Kind kind, const char* argv0);
    int run() override { return exitStatus(convertAll()); }

private:
    Outcome convertAll() const;

    Kind kind_;
    // Kept as a pointer, not copied, so the string must outlive this object: it is read again when
    // run() looks for the plug-in.
    const char* argv0_;
    // CLI11 holds references to the members from here on and fills them during parsing, so they
    // have their final values only by the time run() is called.
    std::vector<std::string> inputs_;
    std::string output_;
    std::string plugin_;
    bool pad_ = false;
    bool verify_ = false;
    bool quiet_ = false;
};

// A free function taking the kind as a parameter, because it is called while the base class is
// being initialised, before kind_ exists.
CLI::App* addSubcommand(CLI::App& app, Kind kind) {
    const std::string what = kind == Kind::Sprite
                                 ? "Writes each PNG as a .spr file of 16x16 sprite tiles and a "
                                   ".pal file of its 16 colours, through planecast."
                                 : "Writes each PNG as a .fix file of 8x8 fix-layer tiles, "
                                   "through glyphcast.";
    return app.add_subcommand(facts(kind).command, what);
}

ConvertCommand::ConvertCommand(CLI::App& app, Kind kind, const char* argv0)
    : Command(addSubcommand(app, kind)), kind_(kind), argv0_(argv0) {
    const FormatFacts& f = facts(kind);
    CLI::App* command = options();
    command->add_option("inputs", inputs_, "PNG files to convert")->required();
    command->add_option("-o,--output", output_,
                        std::string("The .") + f.extension +
                            " file to write (one input), or the directory to write into; by "
                            "default each output goes beside its input");
    command->add_option("--plugin", plugin_, std::string("The ") + f.plugin + " library to drive");
    command->add_flag("--pad", pad_,
                      "Pad a size that is not whole tiles with index 0 up to whole tiles, "
                      "instead of dropping the rest with a warning");
    command->add_flag("--verify", verify_,
                      "Read what was written back and compare it with the input before "
                      "replacing the outputs");
    command->add_flag("-q,--quiet", quiet_, "No progress bar");
    command->footer(colourFooter());
}

// Works in stages, each of which must succeed before the next: plan the jobs, create the output
// directory, load the plug-in, then convert. A failure before the loop ends the run with no input
// converted; a failure inside it costs only that job.
Outcome ConvertCommand::convertAll() const {
    Reporter reporter(quiet_);
    Plan plan;
    std::string error;
    if (planJobs(kind_, inputs_, output_, plan, error) != Outcome::Done) {
        // The same name the subcommand was registered under, so the hint leads to the help of the
        // command that was typed.
        reporter.error(error, Reporter::usageHint(facts(kind_).command));
        return Outcome::Usage;
    }
    if (!createOutputDirectory(plan.directory, error)) {
        reporter.error(error);
        return Outcome::Failed;
    }
    // Without --plugin the default path stands and findPlugin() is never called. With it,
    // findPlugin() gets pluginPath to fill in, and its failure ends the run rather than falling
    // back to the default.
    fs::path pluginPath = defaultPluginPath(kind_, argv0_);
    if (!plugin_.empty() && !findPlugin(kind_, plugin_, argv0_, pluginPath, error)) {
        reporter.error(error);
        return Outcome::Failed;
    }
    std::unique_ptr<Plugin> plugin = openPlugin(kind_, pluginPath, error);
    if (!plugin) {
        reporter.error(error);
        return Outcome::Failed;
    }
    ConvertOptions options;
    options.pad = pad_;
    options.verify = verify_;
    // Counts failures instead of stopping at the first, so later inputs still get converted.
    std::size_t failed = 0;
    for (std::size_t i = 0; i < plan.jobs.size(); ++i) {
        reporter.beginFile(i, plan.jobs.size(), utf8(plan.jobs[i].input.filename()));
        if (convert(*plugin, kind_, plan.jobs[i], options, reporter) != Outcome::Done) {
            ++failed;
        }
    }
    reporter.clearBar();
    // With a single job the total could only say "1 of 1", so it is left out.
    if (failed > 0 && plan.jobs.size() > 1) {
        reporter.error(std::to_string(failed) + " of " + std::to_string(plan.jobs.size()) +
                       " conversions failed");
    }
    // One failed job is enough for a failing exit status: 1 of 5 failing gives status 1 although
    // the other four were converted.
    return failed > 0 ? Outcome::Failed : Outcome::Done;
}

} // namespace

std::unique_ptr<Command> addConvertCommand(CLI::App& app, Kind kind, const char* argv0) {
    return std::make_unique<ConvertCommand>(app, kind, argv0);
}

} // namespace neocast::cli
