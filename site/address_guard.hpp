#pragma once
// The guard of the addresses that Vue's template compiler turns into imports.
// For a page (a component made of a ".md" file) the compiler makes the
// address in an image's, video's, source's or SVG image's attribute an
// import, inside `v-pre` too, and the build then reads that file, bundles it
// or runs it in Node. The guard, loaded by node before VitePress
// (`--require`), wraps the compiler so that on pages it leaves only imports
// of media files of the site itself (below the docs folder, no hidden name
// or node_modules on the way, no query, the file reached through links a
// media file too: the rule of site_loads_source, written out in the
// guard's text) and makes every other such
// attribute a binding to its own text before the compiler reads it (the
// page shows the same address, which nothing imports), whatever the site's
// configuration says. Components of the site's theme (".vue") are left as
// they are.
#include <filesystem>
#include <string>

#include "project/project.hpp"

namespace zorv::site {

// The text of the guard for the docs folder `docs`.
std::string address_guard_script(const std::filesystem::path& docs);

// Writes the guard into the site's cache folder
// (`.vitepress/cache/velmora-doc-direcciones.cjs` in the docs folder) and
// returns its path. VitePress never runs without it: throws platform::Error
// when it cannot be written there.
std::filesystem::path write_address_guard(const project::Project& project);

}  // namespace zorv::site
