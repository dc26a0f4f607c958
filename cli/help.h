// The command line's help: the texts under each command's options, the formatter that keeps
// them to 80 columns (laid out with host's wrapText).
#pragma once

#include <CLI/CLI.hpp>

#include <cstddef>
#include <memory>
#include <string>

#include "../host/usage.h"

namespace neocast::cli {

using host::kTextColumns;
using host::wrapText;

// The texts under the options: neocast's own (the colour rule, the exit statuses, where the
// plug-ins are found), the colour rule alone (sprite and fix), and those of preview, build and
// init.
std::string footer();
std::string colourFooter();
std::string previewFooter();
std::string buildFooter();
std::string initFooter();

// What a command takes besides its options, for an argument too many.
std::string takesText(const std::string& command);

// Option and command descriptions wrapped beside their names, within kTextColumns.
std::shared_ptr<CLI::FormatterBase> helpFormatter();

} // namespace neocast::cli
