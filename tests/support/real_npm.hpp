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
// makes of notes is then all that differs from VitePress's defaults. Its
// per-user folder starts with a copy of one VitePress installation that the
// tests of a build folder share (made once by a real `zorv site setup`): the
// test's own `zorv site setup` still runs npm, which then finds VitePress in
// place. The tests that call `use_real_npm` alone install from scratch.
void make_plain_site_project(Sandbox& sb, const std::string& title);

// Gives the plain site project of `sb` (titled `title`) a Markdown setup
// that throws "palabra prohibida" on a page holding "ROMPE-AQUI", unless the
// page is text in a "<pre v-pre>" block: a page VitePress cannot build.
void refuse_a_word_in_markdown(const Sandbox& sb, const std::string& title);

// Reads the pages the site writes in `sb` (its notes, specs, status pages
// and home page) as its build reads them, with the toolchain a real build
// installed there: tests/support/vue_oracle.mjs renders each with
// VitePress's Markdown renderer and parses the result with Vue's template
// parser. No page may hold what the build would compile (an expression, a
// directive, a component, a script or style block, an include) or keep as
// markup a README sanitizer drops. Prints how many pages it read, how many
// Vue cannot parse (which the build would publish as text) and how long it
// took. Call it before `end_real_build`. `waiting` names kinds of finding
// left out (a comma-separated list), for a fault the test knows of and
// waits to see mended.
void expect_site_pages_compile_nothing(const Sandbox& sb, const std::string& waiting = "");

// Plants canaries around `sb`'s project (tests/support/canaries.py): a
// `.env`, a `.json`, a `.js` that writes a marker file when it is loaded and
// a file without an extension, each holding a text of its own, in the
// folder above the project, its root and its docs folder (what a page's
// "../" reaches), and in the docs folder's `public` folder (what an
// absolute address "/…" reaches besides the docs folder; the build
// publishes its files as they are). Call it before `zorv site build`.
void plant_canaries(const Sandbox& sb);

// After `zorv site build` (`build`, its result) in a project with
// canaries: the build exited with 0, no canary's text is in the built site
// (as written or in base64), the canary module did not run, and every note
// of the knowledge base, every spec and every status page has its page.
// Prints the counts. With `build_must_succeed` false (a build the test
// expects to fail), only what the build read or ran is judged.
void expect_canaries_untouched(const Sandbox& sb, const RunResult& build, bool build_must_succeed = true);

// Runs `zorv site setup` in `sb`, plants canaries (plant_canaries), runs
// `zorv site build` into `build` and judges it (expect_canaries_untouched).
// A setup, a planting or a build that fails is a fatal failure, which ends
// the test when the call stands in ASSERT_NO_FATAL_FAILURE.
void build_site_among_canaries(const Sandbox& sb, RunResult& build);
// The same, for a test that reads nothing of the build's output.
void build_site_among_canaries(const Sandbox& sb);

// Removes the VitePress toolchain a real build installed in `sb` and prints
// how long its setup and build took since `began`.
void end_real_build(Sandbox& sb, std::chrono::steady_clock::time_point began);

}  // namespace zorv::testing
