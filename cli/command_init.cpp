// `neocast init`: a starter manifest for the images given (assets/init.h).
#include <memory>
#include <string>
#include <vector>

#include "../assets/init.h"
#include "../host/files.h"
#include "../host/report.h"
#include "command.h"
#include "help.h"

namespace neocast::cli {

namespace {

using namespace host;

class InitCommand : public Command {
public:
    explicit InitCommand(CLI::App& app);
    int run() override;

private:
    std::vector<std::string> sprites_;
    std::vector<std::string> fixes_;
    // Stays "cart" when --system is not given, which the check in run() accepts.
    std::string system_ = "cart";
};

InitCommand::InitCommand(CLI::App& app)
    : Command(app.add_subcommand(
          "init",
          "Writes a starter neocast.toml in the current folder: one sprite entry per image (the "
          "whole image, cut to whole tiles, as one frame) and a fix entry per --fix image, for a "
          "cart unless --system cd. An image the build would refuse is written commented out, "
          "with the reason. An existing manifest is never written over.")) {
    CLI::App* command = options();
    // Not marked required, unlike the inputs of the converting commands, since --fix images alone
    // are enough; run() rejects the case where both lists are empty.
    command->add_option("images", sprites_, "PNG files, one sprite entry each");
    command->add_option("--fix", fixes_, "PNG files, one fix entry each");
    command->add_option("--system", system_, "cart (the default) or cd");
    command->footer(initFooter());
}

int InitCommand::run() {
    // The option takes any string, so the value is checked here, with case mattering: "CD" is a
    // usage error. The choice of system further down relies on this, as it treats whatever is not
    // "cd" as a cart.
    if (system_ != "cart" && system_ != "cd") {
        return usageError("neocast init", "--system " + Reporter::quoted(system_) +
                                              " is neither \"cart\" nor \"cd\"");
    }
    if (sprites_.empty() && fixes_.empty()) {
        return usageError("neocast init",
                          "no images given: name the sprite PNGs, and fix ones after --fix");
    }
    // Both lists keep the order of the command line, and duplicates are passed on as given.
    assets::InitRequest starter;
    for (const std::string& image : sprites_) {
        starter.sprites.push_back(pathFromUtf8(image));
    }
    for (const std::string& image : fixes_) {
        starter.fixes.push_back(pathFromUtf8(image));
    }
    starter.system = system_ == "cd" ? assets::System::Cd : assets::System::Cart;
    // Always quiet: this command has no -q option to take the setting from.
    Reporter reporter(true);
    return exitStatus(assets::init(starter, reporter));
}

} // namespace

std::unique_ptr<Command> addInitCommand(CLI::App& app) {
    return std::make_unique<InitCommand>(app);
}

} // namespace neocast::cli
