/*
 * Decides whether a target path may be written, then writes it. check_generated_target normalises
 * both paths and requires the target to lie strictly below the root, trying the normal absolute
 * root first and then the canonical one. It then walks the existing components with lstat and
 * refuses any symbolic link. write_generated_file runs that check, reads the current content to
 * skip identical writes, creates missing folders one at a time while checking each for a link,
 * then writes atomically. I/O failures surface as CoreError::Io through core_io.
 */
#include "project/generated_file.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "project/error.hpp"
#include "project/paths.hpp"
#include "util/utf8_text.hpp"
#include "platform/console.hpp"
#include "platform/file_status.hpp"
#include "platform/fs.hpp"
#include "platform/path_text.hpp"
#include "platform/system.hpp"

namespace zorv::project {

namespace fs = std::filesystem;

namespace {

// An absolute, lexically normal form of `p` without a trailing separator.
fs::path normal_absolute(const fs::path& p) {
    // If making the path absolute throws, the path is kept as given and is still normalised.
    fs::path abs = p;
    try {
        abs = platform::absolute_path(p);
    } catch (const platform::IoError&) {
    }
    abs = abs.lexically_normal();
    // Drops a trailing separator: "/a/b/" normalises to a path with an empty filename and becomes
    // "/a/b", so lexically_relative compares like with like. A bare root path is kept as it is.
    if (!abs.has_filename() && abs != abs.root_path()) abs = abs.parent_path();
    return abs;
}

// `path` relative to `base` when it lies strictly below it; empty otherwise.
fs::path relative_below(const fs::path& path, const fs::path& base) {
    // A result of "." means the path equals the base, and a leading ".." means it escapes the
    // base; both give an empty result. So the root itself is never a valid target. Example: base
    // /r and path /x give "../x", which is empty here.
    fs::path rel = path.lexically_relative(base);
    if (rel.empty() || rel == ".") return {};
    if (*rel.begin() == "..") return {};
    return rel;
}

// A path below the root as messages name it.
std::string display_text(const fs::path& p) {
    return platform::generic_separators(util::utf8_lossy(platform::generic_utf8_of(p)));
}

}  // namespace

GeneratedTarget check_generated_target(const fs::path& root, const fs::path& target) {
    GeneratedTarget out;
    fs::path root_n = normal_absolute(root);
    fs::path abs = normal_absolute(target.is_absolute() ? target : root / target);
    // Until the target is known to lie inside the root, display holds the full absolute path,
    // which is what the outside-root notice shows.
    out.display = util::utf8_lossy(platform::utf8_of(abs));

    fs::path root_c;
    try {
        // A root that cannot be resolved refuses the target instead of throwing, which keeps this
        // function free of exceptions.
        root_c = canonical_path(root);
    } catch (const platform::IoError&) {
        out.reason = "no se pudo resolver la raíz del proyecto";
        return out;
    }
    fs::path rel = relative_below(abs, root_n);
    // The second try against the canonical root accepts targets spelled with the root's canonical
    // form.
    if (rel.empty()) rel = relative_below(abs, root_c);
    if (rel.empty()) {
        out.reason = "queda fuera de la raíz del proyecto";
        return out;
    }
    out.display = display_text(rel);

    // No existing component below the root may be a symbolic link.
    fs::path current = root_c;
    // The count tells whether a link is the last component, meaning the target itself, or a folder
    // on the way; that choice picks the notice text.
    std::size_t count = static_cast<std::size_t>(std::distance(rel.begin(), rel.end()));
    std::size_t index = 0;
    for (const auto& part : rel) {
        current /= part;
        ++index;
        const auto status = platform::file_status_or_missing(current, platform::Links::no_follow);
        // Once a component is missing, all later ones are missing too, so none of them can be a
        // link.
        if (!status.exists()) break;  // the rest does not exist yet
        if (status.is_link()) {
            out.reason = index == count ? "es un enlace simbólico"
                                        : fmt::format("la carpeta {} es un enlace simbólico",
                                                      display_text(fs::path(current).lexically_relative(root_c)));
            return out;
        }
    }
    out.allowed = true;
    // The allowed path is rebuilt on the canonical root, the same base write_generated_file uses
    // when it creates folders.
    out.path = root_c / rel;
    return out;
}

void report_skipped_target(const GeneratedTarget& target) {
    platform::write_text(stderr, fmt::format("aviso: se omite {}: {}\n", target.display, target.reason));
}

std::optional<std::string> read_generated_target(const GeneratedTarget& target) {
    return core_io([&] {
        // reading_file labels a read failure with the display text, so the error names the
        // root-relative path.
        return platform::reading_file(target.display, [&] { return platform::read_file_if_exists(target.path); });
    });
}

WriteOutcome write_generated_file(const fs::path& root, const fs::path& target, std::string_view text) {
    GeneratedTarget checked = check_generated_target(root, target);
    if (!checked.allowed) {
        report_skipped_target(checked);
        return WriteOutcome::Skipped;
    }
    auto existing = read_generated_target(checked);
    // Identical content returns before any folder is created or file touched, so modification
    // times are kept.
    if (existing && *existing == text) return WriteOutcome::Unchanged;
    return core_io([&] {
        // Create the missing folders one by one, never through a link.
        fs::path root_c = canonical_path(root);
        fs::path folder = root_c;
        fs::path rel = checked.path.lexically_relative(root_c).parent_path();
        for (const auto& part : rel) {
            folder /= part;
            try {
                // A true result moves straight on to the next part; otherwise the existing entry
                // is inspected with lstat below.
                if (platform::create_folder(folder)) continue;
            } catch (const platform::IoError& e) {
                throw platform::folder_creation_error(folder, e);
            }
            const auto status = platform::file_status(folder, platform::Links::no_follow);
            if (!status.exists()) throw platform::file_write_error(checked.display, platform::not_found_error());
            // A link found here, after the check passed, is handled as a refusal rather than an
            // error: the notice is printed and nothing is written.
            if (status.is_link()) {
                GeneratedTarget raced = checked;
                raced.allowed = false;
                raced.reason = fmt::format("la carpeta {} es un enlace simbólico",
                                           display_text(folder.lexically_relative(root_c)));
                report_skipped_target(raced);
                return WriteOutcome::Skipped;
            }
            if (!status.is_folder()) throw platform::file_write_error(checked.display, platform::not_a_folder_error());
        }
        try {
            // Failures are rethrown naming the display path rather than the temporary file.
            platform::atomic_write(checked.path, text);
        } catch (const platform::IoError& e) {
            throw platform::file_write_error(checked.display, e);
        }
        return WriteOutcome::Written;
    });
}

}  // namespace zorv::project
