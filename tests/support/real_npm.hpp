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

// Removes the VitePress toolchain a real build installed in `sb` and prints
// how long its setup and build took since `began`.
void end_real_build(Sandbox& sb, std::chrono::steady_clock::time_point began);

}  // namespace zorv::testing
