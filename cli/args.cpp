/*
 * Turns a parse result into the typed `Cli` record. `read_cli` takes the global values from the
 * root `Matches`, then `read_subcommand` picks the command by name and hands that command's nested
 * `Matches` to its reader. Readers for commands with their own subcommands (task, site, agent,
 * spec, projects) repeat the same step one level down and return one alternative of their variant.
 * Every field comes from a `take_*` helper called with an argument id. Every name chain ends in
 * `throw_unknown_subcommand`, so no reader returns without a record.
 */
#include "cli/args.hpp"

#include "platform/path_text.hpp"

namespace zorv::cli {

namespace {

// One reading for the three records of shape { format }.
template <class FormatArgs>
FormatArgs read_format_args(Matches& m) {
    // Default-constructs the record and overwrites its only field. `format` is read with
    // `take_text`, so a result lacking it throws rather than leaving the field empty.
    FormatArgs args;
    args.format = take_text(m, "format");
    return args;
}

}  // namespace

// Static, so only `read_subcommand` reaches it. Optional values stay `std::nullopt` when absent.
// `adapters` is a list: the tests expect `claude,cursor` plus a second flag `copilot` to arrive as
// three entries in order.
static InitArgs read_init_args(Matches& m) {
    InitArgs a;
    a.yes = take_switch(m, "yes");
    a.agent = take_optional_text(m, "agent");
    a.lang = take_text(m, "lang");
    a.name = take_optional_text(m, "name");
    a.adapters = take_texts(m, "adapters");
    a.dir = take_optional_text(m, "dir");
    return a;
}

// This reader has external linkage because cli/args.hpp declares it and the tests call it with
// hand-built `Matches`. The `take_*` calls run in field order, and that order decides which id a
// malformed result reports. With only `json` present, `no_git` is read first, so its absence is
// the error.
ScanArgs read_scan_args(Matches& m) {
    ScanArgs a;
    a.no_git = take_switch(m, "no_git");
    a.json = take_switch(m, "json");
    return a;
}

static PlanArgs read_plan_args(Matches& m) {
    PlanArgs a;
    // `type` is taken as free text; nothing here checks it against a list, and the tests expect an
    // arbitrary word to pass through unchanged.
    a.module = take_optional_text(m, "module");
    a.type = take_optional_text(m, "type");
    a.path = take_optional_text(m, "path");
    a.force = take_switch(m, "force");
    return a;
}

static InspectArgs read_inspect_args(Matches& m) {
    InspectArgs a;
    a.agent = take_optional_text(m, "agent");
    a.model = take_optional_text(m, "model");
    a.task = take_texts(m, "task");
    a.module = take_optional_text(m, "module");
    a.resume = take_switch(m, "resume");
    a.dry_run = take_switch(m, "dry_run");
    return a;
}

static TaskCommand read_task_command(Matches& m) {
    // The structured binding gives the subcommand's name and its own `Matches`. Fields are taken
    // from that nested `s`, not from `m`.
    auto [name, s] = take_subcommand(m);
    if (name == "list") {
        TaskList v;
        v.status = take_optional_text(s, "status");
        v.format = take_text(s, "format");
        return v;
    }
    // The positional `id` of show, answer, run and done is read with `take_text`, so it must be
    // present in the nested result.
    if (name == "show") return TaskShow{take_text(s, "id")};
    if (name == "export") return TaskExport{take_optional_text(s, "out")};
    if (name == "answer") {
        TaskAnswer v;
        v.id = take_text(s, "id");
        v.text = take_text(s, "text");
        return v;
    }
    if (name == "run") {
        TaskRun v;
        v.id = take_text(s, "id");
        v.interactive = take_switch(s, "interactive");
        v.agent = take_optional_text(s, "agent");
        v.model = take_optional_text(s, "model");
        return v;
    }
    if (name == "done") {
        TaskDone v;
        v.id = take_text(s, "id");
        v.force = take_switch(s, "force");
        return v;
    }
    // Reached only for a name no branch handles. It throws, which is why the function needs no
    // final return.
    throw_unknown_subcommand(name);
}

static ReviewArgs read_review_args(Matches& m) {
    ReviewArgs a;
    a.severity = take_optional_text(m, "severity");
    a.format = take_text(m, "format");
    return a;
}

static CheckArgs read_check_args(Matches& m) {
    CheckArgs a;
    a.strict = take_switch(m, "strict");
    a.site = take_switch(m, "site");
    a.format = take_text(m, "format");
    return a;
}

static SyncArgs read_sync_args(Matches& m) {
    SyncArgs a;
    a.since = take_optional_text(m, "since");
    a.dry_run = take_switch(m, "dry_run");
    return a;
}

// Non-static for the same reason as `read_scan_args`. Only `setup` carries a value; the other
// three alternatives are empty tags whose type alone selects the action.
SiteCommand read_site_command(Matches& m) {
    auto [name, s] = take_subcommand(m);
    if (name == "setup") return SiteSetup{take_text(s, "version")};
    if (name == "sync") return SiteSync{};
    if (name == "dev") return SiteDev{};
    if (name == "build") return SiteBuild{};
    throw_unknown_subcommand(name);
}

static AgentCommand read_agent_command(Matches& m) {
    auto [name, s] = take_subcommand(m);
    if (name == "list") return AgentList{};
    if (name == "test") return AgentTest{take_optional_text(s, "agent")};
    if (name == "use") {
        AgentUse v;
        v.name = take_text(s, "name");
        v.model = take_optional_text(s, "model");
        // `model` and `no_model` are read independently here; the tests show the definition
        // already rejects both together.
        v.no_model = take_switch(s, "no_model");
        v.reset = take_switch(s, "reset");
        return v;
    }
    if (name == "trust") {
        AgentTrust v;
        v.name = take_text(s, "name");
        v.yes = take_switch(s, "yes");
        return v;
    }
    if (name == "untrust") return AgentUntrust{take_text(s, "name")};
    throw_unknown_subcommand(name);
}

static SpecCommand read_spec_command(Matches& m) {
    auto [name, s] = take_subcommand(m);
    if (name == "status") {
        SpecStatus v;
        v.capability = take_optional_text(s, "capability");
        v.format = take_text(s, "format");
        return v;
    }
    if (name == "baseline") {
        SpecBaseline v;
        v.capability = take_optional_text(s, "capability");
        v.dry_run = take_switch(s, "dry_run");
        return v;
    }
    if (name == "validate") return SpecValidate{take_text(s, "change")};
    throw_unknown_subcommand(name);
}

// Non-static and declared in the header for the tests. `depth` comes from `take_u64`, so the full
// 64-bit range reaches the record: the tests accept 18446744073709551615 and reject one more.
ProjectsCommand read_projects_command(Matches& m) {
    auto [name, s] = take_subcommand(m);
    if (name == "list") return ProjectsList{take_text(s, "format")};
    if (name == "add") return ProjectsAdd{take_text(s, "path")};
    if (name == "discover") {
        ProjectsDiscover v;
        v.dir = take_text(s, "dir");
        v.depth = take_u64(s, "depth");
        return v;
    }
    if (name == "prune") return ProjectsPrune{take_switch(s, "yes")};
    throw_unknown_subcommand(name);
}

static ResumeArgs read_resume_args(Matches& m) {
    ResumeArgs a;
    a.project = take_optional_text(m, "project");
    a.agent = take_optional_text(m, "agent");
    a.model = take_optional_text(m, "model");
    return a;
}

static PreviewArgs read_preview_args(Matches& m) {
    PreviewArgs a;
    // `port` stays empty when the flag is absent. The tests expect 0 and 65535 to be kept as
    // given, so 0 is distinct from no port.
    a.port = take_optional_u16(m, "port");
    a.no_open = take_switch(m, "no_open");
    return a;
}

static ReportArgs read_report_args(Matches& m) {
    ReportArgs a;
    a.format = take_text(m, "format");
    a.html = take_switch(m, "html");
    // The path is built from UTF-8 only when `--out` was given. Otherwise `out` stays
    // `std::nullopt` rather than holding an empty path.
    if (auto out = take_optional_text(m, "out")) a.out = platform::path_from_utf8(*out);
    a.no_open = take_switch(m, "no_open");
    return a;
}

static AskArgs read_ask_args(Matches& m) {
    AskArgs a;
    a.question = take_texts(m, "question");
    a.agent = take_optional_text(m, "agent");
    a.model = take_optional_text(m, "model");
    return a;
}

static UninstallArgs read_uninstall_args(Matches& m) {
    UninstallArgs a;
    a.purge = take_switch(m, "purge");
    a.yes = take_switch(m, "yes");
    return a;
}

// Names are checked in the order of the command list. graph, status and doctor share
// `read_format_args` because each of their records is just `format`. Each reader's result converts
// into its own `Commands` alternative; the three format records are distinct types, so that
// conversion is unambiguous.
static Commands read_subcommand(Matches& matches) {
    auto [name, m] = take_subcommand(matches);
    if (name == "init") return read_init_args(m);
    if (name == "scan") return read_scan_args(m);
    if (name == "plan") return read_plan_args(m);
    if (name == "inspect") return read_inspect_args(m);
    if (name == "task") return read_task_command(m);
    if (name == "review") return read_review_args(m);
    if (name == "check") return read_check_args(m);
    if (name == "sync") return read_sync_args(m);
    if (name == "site") return read_site_command(m);
    if (name == "agent") return read_agent_command(m);
    if (name == "spec") return read_spec_command(m);
    if (name == "projects") return read_projects_command(m);
    if (name == "resume") return read_resume_args(m);
    if (name == "preview") return read_preview_args(m);
    if (name == "report") return read_report_args(m);
    if (name == "ask") return read_ask_args(m);
    if (name == "graph") return read_format_args<GraphArgs>(m);
    if (name == "status") return read_format_args<StatusArgs>(m);
    if (name == "doctor") return read_format_args<DoctorArgs>(m);
    if (name == "uninstall") return read_uninstall_args(m);
    throw_unknown_subcommand(name);
}

// Because the globals are taken first, a root result with no command fails only in
// `read_subcommand`, with the missing-subcommand message. The count lands in a `std::uint8_t`, and
// the tests expect 255 for three hundred `v` flags.
Cli read_cli(Matches& matches) {
    auto project = take_optional_text(matches, "project");
    auto verbose = take_count(matches, "verbose");
    return Cli{std::move(project), verbose, read_subcommand(matches)};
}

}  // namespace zorv::cli
