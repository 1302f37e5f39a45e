#pragma once
// The folders of the documentation site that the program owns and rebuilds on
// every synchronisation: `wiki` (the copy of the knowledge notes) and `specs`
// (the copy of the OpenSpec capability specs), both inside the docs folder.
//
// A generated folder counts as the program's own when it holds the marker file
// (current or legacy name) or the working area holds `generated-docs`;
// anything else in its place is refused, never deleted.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "project/project.hpp"

namespace zorv::site {

inline constexpr std::string_view kGeneratedMarker = ".generated-by-velmora-doc";
inline constexpr std::string_view kLegacyGeneratedMarker = ".generated-by-tarnel-doc";
inline constexpr std::string_view kGeneratedMarkerText =
    "Carpeta generada por velmora-doc: se borra y regenera en cada `site sync`.\n";
// In the working area: the docs folder was created by `init`, so every
// generated folder counts as the program's own.
inline constexpr std::string_view kGeneratedDocsFile = "generated-docs";

// The generated folders of the docs folder (plain joins, no link resolution).
std::filesystem::path wiki_dir(const project::Project& project);
std::filesystem::path site_specs_dir(const project::Project& project);
// The OpenSpec source: `specs` of the OpenSpec folder.
std::filesystem::path openspec_specs_dir(const project::Project& project);

// Makes a generated folder ready to be rebuilt: an absent folder needs
// nothing; the program's own folder is removed with everything in it (links
// inside are removed, never followed). A file or link in its place, a folder
// reached through a symbolic link, or a folder without the marker throws
// CoreError::Validation "<folder> ya existe y no lo generó velmora-doc; …".
// A removal failure throws CoreError::Io.
void prepare_generated_dir(const project::Project& project, const std::filesystem::path& folder);

// Writes the marker file into a generated folder that exists (nothing when
// the copy wrote no page). Throws CoreError::Io.
void write_generated_marker(const project::Project& project, const std::filesystem::path& folder);

// Copies the knowledge notes (all but `_templates`) into `wiki` with their
// wikilinks converted, collecting the targets that match no note. Returns the
// number of notes written. Throws CoreError::Io when a note cannot be read as
// UTF-8 text or a copy cannot be written.
std::size_t copy_knowledge_to_site(const project::Project& project, const std::filesystem::path& wiki,
                                   std::vector<std::string>& unresolved);

// Copies `<capability>/spec.md` of the OpenSpec source into `specs` as
// `<capability>.md`. A spec reached through a link that leads outside the
// project is not published. Returns the number of specs written. Throws
// CoreError::Io when the source cannot be listed or a spec read or written.
std::size_t copy_openspec_specs(const project::Project& project, const std::filesystem::path& source,
                                const std::filesystem::path& specs);

}  // namespace zorv::site
