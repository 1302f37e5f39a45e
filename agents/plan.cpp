#include "agents/plan.hpp"

#include "scan/classify.hpp"
#include "util/u128.hpp"

namespace zorv::agents {

std::uint64_t count_code_files(const scan::Inventory& inventory) {
    std::uint64_t sum = 0;
    for (const auto& module : inventory.modules) sum = util::saturating_add(sum, module.code_files);
    if (sum != 0) return sum;
    for (const auto& [name, stats] : inventory.languages) {
        if (scan::is_code_language(name)) sum = util::saturating_add(sum, stats.files);
    }
    return sum;
}

}  // namespace zorv::agents
