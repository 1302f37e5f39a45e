#pragma once
// The per-user directory and canonical paths.
#include <filesystem>

namespace zorv::project {

// The per-user directory: $VELMORA_DOC_CONFIG_DIR, else $TARNEL_DOC_CONFIG_DIR
// (relative values are joined to the current folder), else `.velmora-doc` in
// $HOME (else $USERPROFILE), moving a legacy `.tarnel-doc` there first.
// Never created here. Throws CoreError.
std::filesystem::path config_dir();

// The path with every link, "." and ".." resolved. The path must exist.
// Throws platform::IoError.
std::filesystem::path canonical_path(const std::filesystem::path& path);

}  // namespace zorv::project
