#pragma once
// The HTML report: one self-contained page (inline stylesheet; no script,
// image or outside resource) that shows the status record in Spanish, with a
// light and a dark colour scheme chosen by the browser.
#include <filesystem>
#include <string>
#include <string_view>

#include "report/status.hpp"

namespace zorv::report {

// The whole document, its footer stamped with the current local time.
std::string render_html_report(const ProjectStatus& status);
// The same with the footer's time text given ("2026-03-05 09:07 +01:00").
std::string render_html_report(const ProjectStatus& status, std::string_view generated_at);

// "&", "<", ">", '"' and "'" as character references; everything else as is.
std::string html_escape(std::string_view text);

// A file URL for a path: its display text (invalid UTF-8 replaced), "\" turned
// into "/", encoded with util::percent_encode_path, then "file://" before
// a text that starts with "/", else "file:///" (so an empty path gives
// "file:///").
std::string file_url(const std::filesystem::path& path);

// The file an evidence text points to: `root` joined with the text before its
// last ":" (the whole text without one); an absolute part replaces the root.
std::filesystem::path evidence_target(const std::filesystem::path& root, std::string_view evidence);

}  // namespace zorv::report
