#pragma once
// The real npm for the tests that install from the package registry (ctest
// label `network`; POSIX only).
#include "tests/support/e2e.hpp"

namespace zorv::testing {

// Gives the sandbox npm's cache in the build tree, so that later runs reuse
// it without asking the registry again, and the registry and proxy settings
// of the environment the tests were given.
void use_registry_npm(Sandbox& sb);

}  // namespace zorv::testing
