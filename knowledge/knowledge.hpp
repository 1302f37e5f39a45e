#pragma once
// The knowledge tree on disk: listing note files, evidence references
// ("path", "path:12", "path:12-40"), the source-to-notes index, stale notes,
// refreshing the stored source hashes and marking a note stale.
//
// Nothing is cached: every call lists and reads the notes again.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/clock.hpp"
#include "project/project.hpp"
#include "project/state.hpp"
#include "util/folder_listing.hpp"

namespace zorv::knowledge {

// Every note file under the knowledge folder, `_templates` folders skipped,
// symbolic links neither followed nor listed, sorted component by component
// (byte-wise). A missing or unreadable folder gives an empty list.
std::vector<std::filesystem::path> list_note_files(const project::Project& project);
// The same list with the paths as texts (their native form); the folders
// are listed through `listings` when given.
std::vector<std::string> list_note_paths(const project::Project& project, util::FolderListings* listings = nullptr);

// The path part of an evidence reference: the text before the last colon when
// only digits and "-" follow it (at least one), else the whole text.
std::string_view strip_evidence_range(std::string_view reference);

// The line range after the last colon: "N" (N to N) or "A-B"; each number an
// unsigned 64-bit decimal, optionally with a leading "+". Start and end are
// not compared.
std::optional<std::pair<std::uint64_t, std::uint64_t>> parse_line_range(std::string_view reference);

// Source path -> root-relative paths of the notes citing it (listing order, no repeats).
std::map<std::string, std::vector<std::string>> source_notes_index(const project::Project& project);

// What a cited source is now.
struct SourceHash {
    enum class Kind : std::uint8_t {
        hashed,      // a regular file inside the root, read: `text` is its content hash
        gone,        // missing, not a regular file (a folder, a link, ...) or outside the root
        unreadable,  // a file that is there but cannot be read (no permission, locked by
                     // another program) or cannot be looked at: `text` is the system's reason
    };
    Kind kind = Kind::gone;
    std::string text;

    bool operator==(const SourceHash&) const = default;
};

// What one cited source (a root-relative path, its range stripped) is now:
// its content hash when project::hash_project_file gives one.
SourceHash hash_cited_source(const project::Project& project, const std::string& source);
// The same for each source, in the order given. The files are hashed on a
// few threads, and each folder is resolved once.
std::vector<SourceHash> hash_cited_sources(const project::Project& project, const std::vector<std::string>& sources);

// Root-relative paths of the notes whose `status` is exactly "stale", in listing order.
std::vector<std::string> list_stale_notes(const project::Project& project);

// Rebuilds `source_to_notes`, stores the hashes of the sources cited by the
// notes modified at or after `since`, then replaces `stale_notes`. Changes the
// state in memory only; never fails.
void record_source_hashes(const project::Project& project, project::State& state, platform::FileTime since);

// As record_source_hashes, for the notes named by `outputs` (an exact note
// path, or every note under an output that ends in "/").
void detect_stale_notes(const project::Project& project, project::State& state,
                        const std::vector<std::string>& outputs);

enum class StaleMarkOutcome { Marked, Locked, AlreadyStale, NotANote };

// Sets the note's front-matter `status` to "stale" unless it is locked or
// already stale. Throws CoreError (Io) when the file cannot be read as UTF-8
// text or cannot be written.
StaleMarkOutcome mark_note_stale(const std::filesystem::path& note);

}  // namespace zorv::knowledge
