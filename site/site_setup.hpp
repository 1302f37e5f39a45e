#pragma once
// The shared VitePress installation: `zorv site setup` installs VitePress once
// per user, with npm, in the "vitepress" folder of the per-user folder, and
// `zorv uninstall --purge` recognises that folder as ours.
#include <filesystem>
#include <functional>
#include <string>

#include "site/toolchain.hpp"

namespace zorv::site {

// Runs `step` while showing `label` as the work in progress (the command line
// draws a spinner); what `step` throws passes through.
using ProgressStep = std::function<void(const std::string& label, const std::function<void()>& step)>;

// Installs `vitepress@<version>` with npm into the shared folder (Node 18 or
// newer required), writing its package.json first when it has none. npm's
// errors are copied to stderr when it fails. Returns the installed package.
// Throws platform::Error; platform::Interrupted when stopped by a signal.
VitePressInstall setup_shared_vitepress(const std::string& version, const ProgressStep& progress = {});

// Whether `folder` is a shared folder that setup_shared_vitepress made: a real
// folder (not a link) holding a package.json file whose "name" is ours.
bool is_shared_vitepress_folder(const std::filesystem::path& folder);

}  // namespace zorv::site
