// The command line's help: the texts under each command's options, the formatter that keeps
// them to 80 columns, and the wrapping they are laid out with.
#pragma once

#include <CLI/CLI.hpp>

#include <cstddef>
#include <memory>
#include <string>

namespace neocast::cli {

// The width that help text keeps to.
constexpr std::size_t kTextColumns = 80;

// `text` broken at spaces into lines of at most `width` characters, each after `indent` spaces;
// its own line breaks are kept. Every line ends in a newline.
std::string wrapText(const std::string& text, std::size_t width = kTextColumns,
                     std::size_t indent = 0);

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
