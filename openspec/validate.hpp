#pragma once
// The built-in structural check of one OpenSpec change folder: a proposal
// with its "## Why" and "## What Changes" sections, at least one delta spec,
// a delta section heading in every delta, at least one requirement per delta,
// and for every requirement a scenario and a SHALL/MUST sentence.
#include <filesystem>
#include <string>
#include <vector>

namespace zorv::openspec {

// The problems found, in check order (Spanish, one line each); an empty list
// means the change passes. Reads files only; never fails.
std::vector<std::string> validate_change(const std::filesystem::path& folder);

}  // namespace zorv::openspec
