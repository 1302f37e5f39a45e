#pragma once
// The guard of the site's PostCSS configuration. Vite looks for a PostCSS
// configuration (`postcss.config.*`, `.postcssrc*`, the "postcss" key of a
// `package.json`) from the docs folder up, unless the site's configuration
// gives one, and loads it (and the plugins it names) in node: a
// repository's own configuration, made for its application, would run at
// every build and every `site dev`. The guard, loaded by node before
// VitePress (`--require`), hands VitePress a Vite whose `build` and
// `createServer` add a last plugin that gives Vite an empty PostCSS
// configuration of the site's own when the site's configuration sets
// `css.postcss` to nothing (a plugin's, the `vite` key of VitePress's
// configuration, `vite.config.*` alike), so that Vite looks for none; a
// `css.postcss` the site's configuration sets is kept. It needs node's
// module hooks (`module.register`: Node 18.19, 20.6 or later); without them
// node stops before VitePress starts.
#include <filesystem>
#include <string>

#include "project/project.hpp"

namespace zorv::site {

// The text of the guard.
std::string postcss_guard_script();

// Writes the guard into the site's cache folder
// (`.vitepress/cache/velmora-doc-postcss.cjs` in the docs folder) and
// returns its path. VitePress never runs without it: throws platform::Error
// when it cannot be written there.
std::filesystem::path write_postcss_guard(const project::Project& project);

}  // namespace zorv::site
