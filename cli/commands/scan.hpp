#pragma once
// `zorv scan`: takes the inventory of the repository and refreshes what is
// derived from it (inventory.json, the overview note, the section index pages
// and the agent context files), then prints it as JSON or as a summary.
#include <string>
#include <string_view>

#include "cli/args.hpp"
#include "cli/terminal_ui.hpp"
#include "scan/inventory.hpp"
#include "project/project.hpp"
#include "scan/scanner.hpp"

namespace zorv::cli {

// The body of the scan command; the caller holds the project lock. Throws on failure.
void cmd_scan(const project::Project& project, const ScanArgs& args);

// The spinner message for one progress event.
std::string scan_progress_message(const scan::ScanProgress& event);

// The summary that goes into the overview note's `inventory` region, without
// trailing white space.
std::string inventory_summary_text(const scan::Inventory& inventory);

// The text summary printed on standard output.
std::string inventory_summary_lines(const scan::Inventory& inventory);

// The path shown in a progress message: whole up to 50 characters, else "…"
// and its last 49 characters.
std::string shorten_progress_path(std::string_view path);

}  // namespace zorv::cli
