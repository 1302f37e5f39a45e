// What is read from an agent's output: its question, its note, and the changed
// paths it reports, checked against the agent scope.
#include "agents/output_rules.hpp"
#include "openspec/tree.hpp"
#include "project/config.hpp"
#include "tests/fuzz/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const zorv::project::Project project{"/repo", zorv::project::new_project_config(), "/ws"};
    const auto text = zorv::fuzz::text_of(data, size);
    zorv::fuzz::expect_result_or_error([&] {
        zorv::agents::detect_agent_question(text);
        zorv::agents::agent_note(text);
        std::vector<std::string> changed;
        for (auto line : zorv::openspec::split_lines(text)) changed.emplace_back(line);
        zorv::agents::out_of_scope_changes(project, changed);
    });
    return 0;
}
