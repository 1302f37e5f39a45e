#pragma once
// The end-to-end tests that install the real VitePress from npm.
#include <chrono>
#include <string>

#include "tests/support/e2e.hpp"

namespace zorv::testing {

// Lets `sb` reach the real npm registry: npm keeps its cache in the build
// tree, so later runs reuse it (without asking the registry again), and the
// registry and proxy settings come from the environment the tests were
// given. POSIX only.
void use_real_npm(Sandbox& sb);

// A project named `title` in `sb`, reaching the real npm registry, with a
// plain site configuration and home page of its own: what the site build
// makes of notes is then all that differs from VitePress's defaults.
void make_plain_site_project(Sandbox& sb, const std::string& title);

// Reads the pages the site writes in `sb` (its notes, specs, status pages
// and home page) as its build reads them, with the toolchain a real build
// installed there: tests/support/vue_oracle.mjs renders each with
// VitePress's Markdown renderer and parses the result with Vue's template
// parser. No page may hold what the build would compile (an expression, a
// directive, a component, a script or style block, an include) or keep as
// markup a README sanitizer drops. Prints how many pages it read, how many
// Vue cannot parse (which the build would publish as text) and how long it
// took. Call it before `end_real_build`.
void expect_site_pages_compile_nothing(const Sandbox& sb);

// Removes the VitePress toolchain a real build installed in `sb` and prints
// how long its setup and build took since `began`.
void end_real_build(Sandbox& sb, std::chrono::steady_clock::time_point began);

}  // namespace zorv::testing
