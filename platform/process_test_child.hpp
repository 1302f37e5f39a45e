#pragma once
// Tests only: the child program of the tests that both systems share
// (platform/process_test.cpp), which each system's process test makes in its
// own way.
#include <string>
#include <vector>

#include "platform/process.hpp"

namespace zorv::platform {

// A run of a child that takes `steps` in order, each "verb:argument":
// print:TEXT and eprint:TEXT write TEXT on standard output or error, out:N
// writes N bytes on standard output, both:N writes N bytes on each stream
// (far beyond a pipe's buffer, neither waiting for the other to be read), cat
// copies its input to its output, sleep:MS waits, exit:CODE ends with CODE.
// With a time-out of a minute as a safety net, so a broken runner fails the
// test instead of hanging it.
ProcessOptions child_doing(std::vector<std::string> steps);

}  // namespace zorv::platform
