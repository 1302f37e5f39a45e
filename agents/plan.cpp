#include "agents/plan.hpp"

#include <limits>

#include "scan/classify.hpp"

namespace zorv::agents {

namespace {

std::uint64_t add_capped(std::uint64_t a, std::uint64_t b) {
    return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

}  // namespace

std::uint64_t count_code_files(const scan::Inventory& inventory) {
    std::uint64_t sum = 0;
    for (const auto& module : inventory.modules) sum = add_capped(sum, module.code_files);
    if (sum != 0) return sum;
    for (const auto& [name, stats] : inventory.languages) {
        if (scan::is_code_language(name)) sum = add_capped(sum, stats.files);
    }
    return sum;
}

}  // namespace zorv::agents
