#pragma once
// Files replaced through a temporary file beside them (the working state, the
// registry, the trust store). Where the system has no atomic replace, a
// replace cut short can leave, for a moment, no file under the target's name:
// the new text is then still whole in the temporary file, or the previous one
// in a backup copy. These helpers find it again, so that no command starts
// from nothing while the old or the new text is on disk.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorv::project {

// A text found in place of a missing file, and the file it was read from.
struct RecoveredFile {
    std::string text;
    std::filesystem::path from;
};

// Whether a text found beside a file is a whole one of its kind (it reads
// without error).
using WholeText = std::function<bool(std::string_view text)>;

// When nothing is at `path`: the text of the newest (by modification time,
// never by name) of its temporary files that `whole` accepts (ours,
// platform::temporary_path_of; "<name>.<pid>.tmp", the name the per-user
// files are written under; and "<name>.tmp.<pid>", the name earlier versions
// wrote through), else that of the first of `backups` that it accepts.
// Nothing when something is at `path` or nothing fits. Entries that cannot be
// read are passed over; never throws for them.
std::optional<RecoveredFile> recover_missing_file(const std::filesystem::path& path, const WholeText& whole,
                                                  const std::vector<std::filesystem::path>& backups = {});

// Whether anything of a write of `path` is left beside it: one of its
// temporary files (whole or not) or one of `backups`. A missing file with
// such leftovers but nothing whole among them was lost, not yet written.
bool has_leftovers(const std::filesystem::path& path, const std::vector<std::filesystem::path>& backups = {});

// Whether every temporary file of `path` beside it that is a regular file
// reads: then recover_missing_file passed over none of them for want of
// reading it (each was cut short, or not of its kind), and sweeping those of
// dead writers loses nothing. Never throws.
bool leftovers_all_read(const std::filesystem::path& path);

// The warning of a recovery, on standard error: "aviso: faltaba <path>; se
// recuperó <from>". Given once per file in a process (a command), however
// often the file is read.
void warn_recovered(const std::filesystem::path& path, const std::filesystem::path& from);
// The warning for a missing file that nothing could be recovered for, once
// per file in a process like warn_recovered: "aviso: faltaba <path>; no
// quedaba copia entera de la que recuperarlo: <starts_as>".
void warn_not_recovered(const std::filesystem::path& path, std::string_view starts_as);
// Forgets which files were warned about, as if a new command began (for tests
// that run several commands' worth in one process).
void forget_recovery_warnings();

// For a writer that holds the file's lock: when nothing is at `path`, puts the
// text recover_missing_file finds back in its place (a temporary file by a
// rename, a backup copy by a copy), with the warning when `warn` (a caller
// that read it already has given it), so that the write that follows, which
// sweeps the temporary files of dead writers, cannot lose it. True when it
// did. A failure to put it back is left to the write.
bool restore_missing_file(const std::filesystem::path& path, const WholeText& whole,
                          const std::vector<std::filesystem::path>& backups, bool warn);

}  // namespace zorv::project
