/*
 * Turns a scan inventory and the plan settings into the ordered list of agent tasks, each with an
 * id, a kind, inputs, outputs, an objective and dependencies. Modules are ranked by the configured
 * priority keys: hotspot changes, missing tests and entrypoints. They are then grouped in path
 * order into batches capped by file and byte limits, and the batches are listed by their
 * best-ranked member. The plan size, set in the settings or derived from the count of code files,
 * decides how many tasks each batch gets and whether the glossary and AGENTS work get tasks of
 * their own. plan_tasks drives the helpers in that order; none of them keeps state between calls.
 */
#include "agents/plan.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "scan/classify.hpp"
#include "util/u128.hpp"

namespace zorv::agents {

namespace {

// Documentation files given to the overview and contradictions tasks.
constexpr std::size_t kMaxDocFiles = 30;
// Markers named in the contradictions objective.
constexpr std::size_t kMaxHintMarkers = 20;
// Upper bounds, both inclusive, on the count of code files: 150 is Small, 151 to 1500 is Medium,
// 1501 and above is Large.
constexpr std::uint64_t kSmallMaxCodeFiles = 150;
constexpr std::uint64_t kMediumMaxCodeFiles = 1500;

// Objective texts are copied into tasks as written. In a Small plan the glossary and AGENTS texts
// are appended to other objectives, since those tasks have no task of their own there.
constexpr std::string_view kOverviewText =
    "Redactar el overview del sistema: propósito, arquitectura de alto nivel, módulos principales y riesgos "
    "visibles, citando evidencia. Conserva la región `inventory` que genera `scan` y escribe fuera de ella. La "
    "documentación existente es una fuente a verificar, no una verdad (RF-006).";
constexpr std::string_view kGlossaryAddition =
    " Genera también el glosario de términos de negocio con su ubicación en el código.";
constexpr std::string_view kFeaturesText =
    "Identificar y documentar sus funcionalidades desde la perspectiva del usuario y del desarrollador (una nota "
    "por funcionalidad en features/; ninguna si el código no implementa funcionalidades).";
constexpr std::string_view kTestsText =
    "Mapear funcionalidades ↔ tests; listar escenarios cubiertos y faltantes (feliz, errores, bordes, permisos, "
    "concurrencia, datos inválidos) en un reporte por funcionalidad en tests/.";
constexpr std::string_view kContradictionsText =
    "Buscar contradicciones: documentación existente vs código (kind: stale-doc o contradiction), comentarios vs "
    "implementación, reglas de negocio duplicadas e inconsistentes (kind: duplication), configuración en conflicto "
    "(kind: config). Una nota finding por hallazgo con evidencia ruta:línea en `sources`.";
constexpr std::string_view kGlossaryText = "Generar el glosario de términos de negocio con su ubicación en el código.";
constexpr std::string_view kUserManualText =
    "Redactar el manual de usuario a partir de las funcionalidades documentadas.";
constexpr std::string_view kAgentsText =
    "Actualizar AGENTS.md fuera de sus regiones gestionadas (arquitectura, convenciones, zonas sensibles) y sembrar "
    "la memoria estable (hechos y convenciones verificados).";

// {0} stands for the knowledge folder k in both places, and the doubled braces print as single
// ones around the requirement template.
std::string spec_compliance_text(std::string_view k) {
    return fmt::format(
        "Evaluar cada requisito de OpenSpec contra el código y los tests. Escribe una nota `type: spec-report` por "
        "capability en {0}/specs/<capability>.md (plantilla: _templates/spec-report.md) cuyo frontmatter "
        "`requirements` liste cada requisito como `{{ id: <capability>/<slug-del-título>, status: "
        "implemented|partial|not-found|contradicted, evidence: [ruta:línea], finding: <id-de-hallazgo|null> }}`. "
        "Cada `contradicted` o `not-found` tiene su nota en {0}/findings/ (kind: spec-drift). Registra también el "
        "comportamiento implementado sin requisito (kind: unspecified-behavior) y las tareas de cambios activos "
        "marcadas [x] sin evidencia en el código (kind: stale-change). Usa los escenarios como fuente del análisis "
        "de tests.",
        k);
}

// The contradictions objective, with the first markers that are not TODO.
std::string contradictions_text(const scan::MarkerList& markers) {
    std::vector<std::string> named;
    for (const auto& marker : markers) {
        if (named.size() == kMaxHintMarkers) break;
        if (marker.kind == "TODO") continue;
        named.push_back(fmt::format("{}:{}", marker.path, marker.line));
    }
    std::string text(kContradictionsText);
    // With no marker named, the objective is the fixed text alone.
    if (!named.empty()) text += fmt::format(" Revisa primero estos marcadores: {}.", fmt::join(named, ", "));
    return text;
}

// What the tasks of one module batch share.
struct BatchValues {
    std::string module_field;         // names joined with ","
    std::vector<std::string> inputs;  // each member's folder pattern
    std::vector<std::string> notes;   // each member's module note
    std::string module_objective;
};

BatchValues batch_values(const ModuleBatch& batch, std::string_view k) {
    BatchValues values;
    std::vector<std::string_view> names;
    for (const auto* module : batch) {
        names.push_back(module->name);
        if (module->path == ".") {
            values.inputs.emplace_back("./*");
        } else {
            values.inputs.push_back(module->path + (module->recursive ? "/**" : "/*"));
        }
        values.notes.push_back(fmt::format("{}/modules/{}.md", k, module->name));
    }
    values.module_field = fmt::format("{}", fmt::join(names, ","));
    const std::string label = fmt::format("{}", fmt::join(names, ", "));
    values.module_objective = fmt::format(
        "Documentar {}{}: una nota por módulo con responsabilidad, dependencias, interfaces públicas y riesgos.",
        batch.size() == 1 ? "el módulo " : "los módulos ", label);
    return values;
}

// Takes `a` by value, so callers can move a vector in and get it back extended with b.
std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A module with its priority key, computed once.
struct RankedModule {
    // Points into inventory.modules, so the inventory must outlive any ranking built from it.
    const scan::ModuleInfo* module = nullptr;
    std::vector<std::uint64_t> key;
};

}  // namespace

bool plan_keeps_marker(std::string_view kind, const scan::MarkerList& kept) {
    return kind != "TODO" && kept.size() < kMaxHintMarkers;
}

// The modules' code_files are summed first. Only when that sum is zero are the file counts of the
// languages accepted by scan::is_code_language summed instead.
std::uint64_t count_code_files(const scan::Inventory& inventory) {
    std::uint64_t sum = 0;
    for (const auto& module : inventory.modules) sum = util::saturating_add(sum, module.code_files);
    if (sum != 0) return sum;
    for (const auto& [name, stats] : inventory.languages) {
        if (scan::is_code_language(name)) sum = util::saturating_add(sum, stats.files);
    }
    return sum;
}

// An explicit plan.size of "small", "medium" or "large" wins; any other value, empty included,
// falls back to the count of code files.
PlanSize plan_size(const scan::Inventory& inventory, const project::PlanSection& plan) {
    if (plan.size == "small") return PlanSize::Small;
    if (plan.size == "medium") return PlanSize::Medium;
    if (plan.size == "large") return PlanSize::Large;
    const std::uint64_t n = count_code_files(inventory);
    if (n <= kSmallMaxCodeFiles) return PlanSize::Small;
    if (n <= kMediumMaxCodeFiles) return PlanSize::Medium;
    return PlanSize::Large;
}

// Module "." holds only top-level paths. Any other module needs its folder followed by "/": for
// module src, "src/a.cpp" is held, "srcx/a.cpp" and "src" are not, and "src/x/a.cpp" only when the
// module is recursive.
bool module_contains_path(const scan::ModuleInfo& module, std::string_view path) {
    if (module.path == ".") return path.find('/') == std::string_view::npos;
    if (path.size() <= module.path.size() || !path.starts_with(module.path) || path[module.path.size()] != '/') {
        return false;
    }
    return module.recursive || path.substr(module.path.size() + 1).find('/') == std::string_view::npos;
}

// One count per key, in key order. hotspots sums the changes of the hotspot paths the module holds
// (0 without git data). untested is 1 for a module without tests. entrypoints counts the
// entrypoints it holds. A key with any other name counts 0.
std::vector<std::uint64_t> module_priority_key(const scan::ModuleInfo& module, const scan::Inventory& inventory,
                                               const std::vector<std::string>& keys) {
    std::vector<std::uint64_t> counts;
    counts.reserve(keys.size());
    for (const auto& key : keys) {
        std::uint64_t count = 0;
        if (key == "hotspots") {
            if (inventory.git) {
                for (const auto& [path, changes] : inventory.git->hotspots) {
                    if (module_contains_path(module, path)) count += changes;
                }
            }
        } else if (key == "untested") {
            count = module.has_tests ? 0 : 1;
        } else if (key == "entrypoints") {
            for (const auto& path : inventory.entrypoints) {
                if (module_contains_path(module, path)) ++count;
            }
        }
        counts.push_back(count);
    }
    return counts;
}

// Indexes modules by folder, so each hotspot or entrypoint path is checked only against the
// modules at its ancestor folders rather than against every module. The result has one row per
// module in inventory order and one column per key. Columns for unknown keys, and hotspots without
// git data, stay 0.
std::vector<std::vector<std::uint64_t>> module_priority_keys(const scan::Inventory& inventory,
                                                             const std::vector<std::string>& keys) {
    const auto& modules = inventory.modules;
    std::vector<std::vector<std::uint64_t>> out(modules.size(), std::vector<std::uint64_t>(keys.size(), 0));
    std::unordered_map<std::string_view, std::vector<std::size_t>> by_path;
    for (std::size_t i = 0; i < modules.size(); ++i) by_path[modules[i].path].push_back(i);

    // Calls `add(i)` for every module i that holds `path`, as module_contains_path
    // decides, looking only at the modules whose folder is an ancestor of it.
    auto for_each_holder = [&](std::string_view path, auto&& add) {
        const std::size_t last_slash = path.rfind('/');
        // A path without "/" sits at the top level, so only modules whose path is "." hold it.
        if (last_slash == std::string_view::npos) {
            if (auto root = by_path.find("."); root != by_path.end()) {
                for (std::size_t i : root->second) add(i);
            }
            return;
        }
        // Each "/" ends one ancestor prefix: for "a/b/c.md" the prefixes "a" and "a/b" are looked
        // up. A recursive module matches at either; a non-recursive one only at the direct parent
        // "a/b", where slash equals last_slash.
        for (std::size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1)) {
            auto found = by_path.find(path.substr(0, slash));
            if (found == by_path.end()) continue;
            for (std::size_t i : found->second) {
                // The root module is excluded here to match module_contains_path, which gives "."
                // no path containing "/". A path such as "./x" would otherwise reach it through
                // the prefix ".".
                if (modules[i].path != "." && (modules[i].recursive || slash == last_slash)) add(i);
            }
        }
    };

    for (std::size_t k = 0; k < keys.size(); ++k) {
        if (keys[k] == "hotspots") {
            // Without git data the hotspot column stays 0 for every module.
            if (!inventory.git) continue;
            for (const auto& hotspot : inventory.git->hotspots) {
                const auto changes = hotspot.second;
                for_each_holder(hotspot.first, [&](std::size_t i) { out[i][k] += changes; });
            }
        } else if (keys[k] == "untested") {
            for (std::size_t i = 0; i < modules.size(); ++i) out[i][k] = modules[i].has_tests ? 0 : 1;
        } else if (keys[k] == "entrypoints") {
            for (const auto& path : inventory.entrypoints) {
                for_each_holder(path, [&](std::size_t i) { ++out[i][k]; });
            }
        }
    }
    return out;
}

// Whether `a` ranks before `b`: larger key first (element by element), then
// more bytes, then the smaller name in byte order.
static bool compare_modules(const RankedModule& a, const RankedModule& b) {
    // Keys are compared element by element, the larger count first; key lists
    // of one ranking all have the same length.
    if (a.key != b.key) return std::lexicographical_compare(b.key.begin(), b.key.end(), a.key.begin(), a.key.end());
    // With equal keys, the module with more bytes comes first (900 before 300); names decide only
    // when bytes also tie.
    if (a.module->bytes != b.module->bytes) return a.module->bytes > b.module->bytes;
    return a.module->name < b.module->name;
}

std::vector<const scan::ModuleInfo*> sort_modules_by_priority(const scan::Inventory& inventory,
                                                              const std::vector<std::string>& keys) {
    auto priority_keys = module_priority_keys(inventory, keys);
    std::vector<RankedModule> ranked;
    ranked.reserve(inventory.modules.size());
    for (std::size_t i = 0; i < inventory.modules.size(); ++i) {
        ranked.push_back({&inventory.modules[i], std::move(priority_keys[i])});
    }
    // stable_sort keeps inventory order for modules that tie on keys, bytes and name.
    std::stable_sort(ranked.begin(), ranked.end(), compare_modules);
    std::vector<const scan::ModuleInfo*> out;
    out.reserve(ranked.size());
    for (const auto& r : ranked) out.push_back(r.module);
    return out;
}

// Greedy, in the order given. With max_files 10 and modules of 4, 5 and 3 files, the 4 opens a
// batch, the 5 joins (9), and the 3 would make 12, so it opens a new one. The first module always
// opens a batch, and a module over a limit gets one of its own.
std::vector<ModuleBatch> batch_modules(const std::vector<const scan::ModuleInfo*>& modules, std::uint64_t max_files,
                                       std::uint64_t max_bytes) {
    std::vector<ModuleBatch> batches;
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
    for (const auto* module : modules) {
        // Written so that no sum can overflow; a batch already over a limit
        // (a single large module) takes nothing more.
        const bool fits = !batches.empty() && files <= max_files && module->files <= max_files - files &&
                          bytes <= max_bytes && module->bytes <= max_bytes - bytes;
        if (fits) {
            batches.back().push_back(module);
            files += module->files;
            bytes += module->bytes;
        } else {
            batches.push_back({module});
            files = module->files;
            bytes = module->bytes;
        }
    }
    return batches;
}

// Positions start at 0 for the best-ranked module.
RankIndex rank_index(const std::vector<const scan::ModuleInfo*>& ranking) {
    RankIndex index;
    index.reserve(ranking.size());
    for (std::size_t i = 0; i < ranking.size(); ++i) index.emplace(ranking[i]->name, i);  // keeps the first
    return index;
}

// A batch is placed at the smallest rank among its members, so members ranked 4 and 1 place it at
// 1. A batch with no member in the index keeps the largest size_t and sorts after all others.
PlacedBatch place_batch(const RankIndex& ranking, ModuleBatch batch) {
    std::size_t position = std::numeric_limits<std::size_t>::max();
    for (const auto* module : batch) {
        auto found = ranking.find(module->name);
        if (found != ranking.end()) position = std::min(position, found->second);
    }
    return {std::move(batch), position};
}

// Used with stable_sort, so batches at the same position keep the path order they were built in.
bool compare_batches(const PlacedBatch& a, const PlacedBatch& b) { return a.position < b.position; }

std::vector<PlannedTask> plan_tasks(const scan::Inventory& inventory, const project::PlanSection& plan,
                                    std::string_view knowledge, bool has_openspec) {
    // The knowledge folder without trailing "/", so "kb/" and "kb" both give notes such as
    // kb/00-overview.md.
    std::string_view k = knowledge;
    while (!k.empty() && k.back() == '/') k.remove_suffix(1);
    const PlanSize size = plan_size(inventory, plan);
    // The first 30 doc files in inventory order; the overview and contradictions tasks get the
    // same list.
    const std::vector<std::string> docs(
        inventory.doc_files.begin(),
        inventory.doc_files.begin() + static_cast<std::ptrdiff_t>(std::min(kMaxDocFiles, inventory.doc_files.size())));
    const std::string overview_note = fmt::format("{}/00-overview.md", k);
    const std::string features_folder = fmt::format("{}/features/", k);
    const std::string optional_features = fmt::format("{}/features/ (opcional)", k);
    const std::string optional_tests = fmt::format("{}/tests/ (opcional)", k);
    const std::string glossary_note = fmt::format("{}/glossary/index.md", k);
    // The outputs of the AGENTS work, which the user manual task takes over in a Small plan.
    const std::vector<std::string> agents_outputs = {"AGENTS.md", fmt::format("{}/memory/facts.md", k),
                                                     fmt::format("{}/memory/conventions.md", k)};

    // Module batches: built in path order, listed by their best-ranked member.
    const auto ranking = sort_modules_by_priority(inventory, plan.priority);
    auto by_path = ranking;
    // Sorting by path keeps rank order among modules that share a path, so batching sees them in a
    // fixed order.
    std::stable_sort(by_path.begin(), by_path.end(),
                     [](const scan::ModuleInfo* a, const scan::ModuleInfo* b) { return a->path < b->path; });
    const RankIndex index = rank_index(ranking);
    std::vector<PlacedBatch> batches;
    for (auto& batch : batch_modules(by_path, plan.max_files_per_task, plan.max_bytes_per_task)) {
        batches.push_back(place_batch(index, std::move(batch)));
    }
    std::stable_sort(batches.begin(), batches.end(), compare_batches);

    // Tasks per batch: 1 in Small (module), 2 in Medium (module, tests), 3 in Large (module,
    // feature, tests). Fixed tasks are the overview, contradictions and user manual, plus glossary
    // and agents unless Small, plus spec compliance with OpenSpec.
    const std::size_t per_batch = size == PlanSize::Small ? 1 : size == PlanSize::Medium ? 2 : 3;
    const std::size_t fixed = (size == PlanSize::Small ? 3 : 5) + (has_openspec ? 1 : 0);
    std::vector<PlannedTask> tasks;
    // The reservation equals the number of tasks added below, so adding a task never reallocates
    // and each reference returned by add stays valid.
    tasks.reserve(batches.size() * per_batch + fixed);
    std::size_t counter = 0;
    // Ids follow the order tasks are added, T-001, T-002 and so on; {:03} only pads, so a
    // thousandth task would be T-1000.
    auto add = [&](TaskKind kind) -> PlannedTask& {
        PlannedTask& task = tasks.emplace_back();
        task.task_id = fmt::format("T-{:03}", ++counter);
        task.kind = kind;
        return task;
    };

    // Overview.
    {
        PlannedTask& overview = add(TaskKind::Overview);
        overview.inputs = docs;
        overview.inputs.push_back(overview_note);
        overview.produce = {overview_note};
        overview.objective = std::string(kOverviewText);
        if (size == PlanSize::Small) {
            overview.produce.push_back(glossary_note);
            overview.objective += kGlossaryAddition;
        }
    }
    // This is T-001, since the overview is added first; module, glossary and agents tasks depend
    // on it.
    const std::string overview_id = tasks.front().task_id;

    std::vector<std::string> module_ids;
    // One module task per batch, in placed order; only module task ids go into module_ids.
    for (const auto& batch : batches) {
        BatchValues values = batch_values(batch.modules, k);
        PlannedTask& module = add(TaskKind::Module);
        module.module = values.module_field;
        module.depends_on = {overview_id};
        module.inputs = std::move(values.inputs);
        const std::string module_id = module.task_id;
        module_ids.push_back(module_id);
        switch (size) {
            case PlanSize::Small:
                // Small: one task documents the modules, their features and their tests.
                module.produce = concat(std::move(values.notes), {optional_features, optional_tests});
                module.objective = fmt::format("{} {} {}", values.module_objective, kFeaturesText, kTestsText);
                break;
            case PlanSize::Medium: {
                // The notes and module field are copied here because the tests task below takes
                // them by move; the tests task reads the module notes and the features folder.
                module.produce = concat(values.notes, {optional_features});
                module.objective = fmt::format("{} {}", values.module_objective, kFeaturesText);
                PlannedTask& tests = add(TaskKind::Tests);
                tests.module = std::move(values.module_field);
                tests.depends_on = {module_id};
                tests.inputs = concat(std::move(values.notes), {features_folder});
                tests.produce = {optional_tests};
                tests.objective = std::string(kTestsText);
                break;
            }
            // Large: a chain of module, feature and tests tasks, each depending on the one before.
            case PlanSize::Large: {
                module.produce = values.notes;
                module.objective = std::move(values.module_objective);
                PlannedTask& feature = add(TaskKind::Feature);
                feature.module = values.module_field;
                feature.depends_on = {module_id};
                feature.inputs = std::move(values.notes);
                feature.produce = {optional_features};
                feature.objective = std::string(kFeaturesText);
                const std::string feature_id = feature.task_id;
                PlannedTask& tests = add(TaskKind::Tests);
                tests.module = std::move(values.module_field);
                tests.depends_on = {feature_id};
                tests.inputs = {features_folder};
                tests.produce = {optional_tests};
                tests.objective = std::string(kTestsText);
                break;
            }
        }
    }

    // Contradictions.
    {
        PlannedTask& contradictions = add(TaskKind::Contradictions);
        // Depends on every module task but not on the feature or tests tasks, which never enter
        // module_ids.
        contradictions.depends_on = module_ids;
        contradictions.inputs = concat(docs, {fmt::format("{}/modules/", k), features_folder});
        contradictions.produce = {fmt::format("{}/findings/", k)};
        contradictions.objective = contradictions_text(inventory.markers);
    }
    // Medium and Large get a glossary task of their own; in Small the overview produces the
    // glossary.
    if (size != PlanSize::Small) {
        PlannedTask& glossary = add(TaskKind::Glossary);
        glossary.depends_on = {overview_id};
        glossary.produce = {glossary_note};
        glossary.objective = std::string(kGlossaryText);
    }
    {
        PlannedTask& manual = add(TaskKind::UserManual);
        manual.depends_on = module_ids;
        manual.inputs = {features_folder};
        manual.produce = {"docs/user-manual/"};
        manual.objective = std::string(kUserManualText);
        // In a Small plan the manual task also does the AGENTS work, which has no task of its own
        // there.
        if (size == PlanSize::Small) {
            manual.produce = concat(manual.produce, agents_outputs);
            manual.objective = fmt::format("{} {}", kUserManualText, kAgentsText);
        }
    }
    if (size != PlanSize::Small) {
        PlannedTask& agents = add(TaskKind::Agents);
        agents.depends_on = {overview_id};
        agents.produce = agents_outputs;
        agents.objective = std::string(kAgentsText);
    }
    // Added last, so it takes the final id. Its inputs are fixed openspec/ globs, and its notes go
    // under the knowledge folder's specs/.
    if (has_openspec) {
        PlannedTask& spec = add(TaskKind::SpecCompliance);
        spec.depends_on = module_ids;
        spec.inputs = {"openspec/specs/**/spec.md", "openspec/changes/**"};
        spec.produce = {fmt::format("{}/specs/", k)};
        spec.objective = spec_compliance_text(k);
    }
    return tasks;
}

}  // namespace zorv::agents
