#pragma once
// Writing generated files inside the project (section index pages, the
// overview note, agent context files, site pages, llms.txt, ...).
//
// Every file the program generates inside a repository goes through
// write_generated_file, which guarantees:
//   - the target is never written through a symbolic link: when the target
//     itself, or any existing folder between the project root and the target,
//     is a symbolic link, nothing is written;
//   - the target never lies outside the project root: the target is taken
//     relative to the root (".." is resolved lexically first), and a target
//     that does not stay below the root is refused;
//   - refused targets are skipped with a Spanish notice on stderr
//     ("aviso: se omite <ruta>: <motivo>"), never an error, so one odd file
//     does not stop a command;
//   - the file is written only when its content differs from `text`, so file
//     times of unchanged pages stay as they were;
//   - missing parent folders are created (below the root only, never through
//     a link);
//   - the write is atomic (platform::atomic_write: temporary sibling file,
//     then rename), so a failed write never leaves a truncated file.
// Paths in notices are shown relative to the root with "/" separators.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zorv::project {

enum class WriteOutcome { Written, Unchanged, Skipped };

// The file that marks a generated folder of the site as the program's own, and
// the name earlier versions gave it. Never part of the project's documentation.
inline constexpr std::string_view kGeneratedFolderMarker = ".generated-by-velmora-doc";
inline constexpr std::string_view kLegacyGeneratedFolderMarker = ".generated-by-tarnel-doc";

// The result of checking a target, without touching anything.
struct GeneratedTarget {
    bool allowed = false;
    // The target below the canonical root (normalised); empty when the target
    // is outside the root.
    std::filesystem::path path;
    // The target for messages: root-relative with "/" separators, or the full
    // path with the system's separators when it lies outside the root.
    std::string display;
    // Why the target is refused (Spanish); empty when allowed.
    std::string reason;
};

// Checks a target (absolute, or relative to `root`) against the rules above.
// Looks at the file system (lstat) but prints and writes nothing; never throws.
GeneratedTarget check_generated_target(const std::filesystem::path& root, const std::filesystem::path& target);

// Prints the notice for a refused target on stderr.
void report_skipped_target(const GeneratedTarget& target);

// The text of an allowed target as it is now, or nothing when it does not
// exist. Throws CoreError (Io) naming the target ("no se pudo leer <display>")
// when it cannot be read: a folder, a FIFO, a file without read permission.
std::optional<std::string> read_generated_target(const GeneratedTarget& target);

// Writes `text` to `target` (absolute, or relative to `root`) under the rules
// above. Skipped: refused, notice printed. Unchanged: same content, nothing
// written. Written: created or replaced atomically.
// Throws CoreError (Io) when reading, creating folders or writing fails.
WriteOutcome write_generated_file(const std::filesystem::path& root, const std::filesystem::path& target,
                                  std::string_view text);

}  // namespace zorv::project
