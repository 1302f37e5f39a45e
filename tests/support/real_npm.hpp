#pragma once
// The end-to-end tests that install the real VitePress from npm.
#include "tests/support/e2e.hpp"

namespace zorv::testing {

// Lets `sb` reach the real npm registry: npm keeps its cache in the build
// tree, so later runs reuse it (without asking the registry again), and the
// registry and proxy settings come from the environment the tests were
// given. POSIX only.
void use_real_npm(Sandbox& sb);

}  // namespace zorv::testing
