/*
 * Builds the command-line tree as plain data. The with_* helpers take an ArgDef by value and
 * return the changed copy. Each build_*_args or build_*_subcommands function fills one command.
 * build_subcommands runs those builders from a static table and hangs the results under the root,
 * and build_cli_command adds the global options and the root's own settings. Nothing is parsed
 * here: the parser later walks the finished CommandDef, and the order in which args and
 * subcommands are added is the order help lists them.
 */
#include "cli/definition.hpp"

#include <utility>

namespace zorv::cli {

namespace {

// Helpers nest, e.g. with_default(with_type(text_arg(...), ValueType::U64), "4"). A default is
// stored as text and never passes the possible-value or integer checks, which the parser applies
// only to command-line values.
ArgDef with_default(ArgDef a, std::string value) {
    a.default_value = std::move(value);
    return a;
}

// Only these values are accepted on the command line; for a delimited list each piece is checked
// on its own, and help appends them as [possible values: ...].
ArgDef with_values(ArgDef a, std::vector<std::string> values) {
    a.possible_values = std::move(values);
    return a;
}

// The letter is looked up among all effective arguments of a level, so it must be unique there; -h
// and -V are answered only when no argument claims those letters.
ArgDef with_short(ArgDef a, char c) {
    a.short_flag = c;
    return a;
}

// With U16 or U64 the parser checks each command-line value as a decimal integer in range and
// stores its normalised digits; the take_* accessor used later must ask for the same type or it
// throws std::logic_error.
ArgDef with_type(ArgDef a, ValueType t) {
    a.type = t;
    return a;
}

// A --format option with a default and a closed value list. The default should be one of `values`
// because defaults skip the check: report passes "html" with {"html", "markdown"}, so omitting
// --format yields html.
ArgDef format_arg(std::string def, std::vector<std::string> values, std::string help = "Formato de salida") {
    return with_values(with_default(text_arg("format", std::move(help)), std::move(def)), std::move(values));
}

// Arguments are chained onto the returned command with .arg(...), as the builders below do inline.
CommandDef sub(std::string name, std::string about, std::string group = {}) {
    CommandDef c(std::move(name));
    c.about = std::move(about);
    c.group = std::move(group);
    return c;
}

// With both flags set, a bare `zorv task` prints the task help to standard error with code 2.
// `zorv task -v` (an option but no subcommand) instead fails with "requires a subcommand", listing
// the subcommands plus help.
CommandDef with_subcommands_required(CommandDef c, std::string group) {
    c.group = std::move(group);
    c.subcommand_required = true;
    c.help_when_empty = true;
    return c;
}

// --lang defaults to "es"; --adapters splits on commas, so `--adapters a,b` gives two values, and
// repeating the option adds more because list options may occur several times.
CommandDef build_init_args(CommandDef cmd) {
    cmd.group = "InitArgs";
    cmd.arg(switch_arg("yes", "Valores por defecto sin preguntar (para CI)"))
        .arg(text_arg("agent", "Agente por defecto (claude, codex, manual, ...)"))
        .arg(with_default(text_arg("lang", "Idioma de la documentación generada"), "es"))
        .arg(text_arg("name", "Nombre del proyecto (por defecto: nombre del directorio)"))
        .arg(list_arg("adapters", "Adaptadores de contexto (claude,cursor,copilot). Por defecto, según el agente", ','))
        .arg(text_arg("dir", "Directorio del proyecto (por defecto: actual)"));
    return cmd;
}

// Switch ids keep the underscore while the flag uses a dash (--no-git). After parsing each switch
// always holds "true" or "false".
CommandDef build_scan_args(CommandDef cmd) {
    cmd.group = "ScanArgs";
    cmd.arg(switch_arg("no_git", "No analizar el historial git"))
        .arg(switch_arg("json", "Imprimir el inventario en JSON por stdout"));
    return cmd;
}

// Each filter is a single-value option, so a second --module or --type is refused as used multiple
// times; they may be combined freely.
CommandDef build_plan_args(CommandDef cmd) {
    cmd.group = "PlanArgs";
    cmd.arg(text_arg("module", "Solo este módulo"))
        .arg(text_arg("type", "Solo este tipo de tarea"))
        .arg(text_arg("path", "Solo tareas cuyo alcance incluya esta ruta"))
        .arg(switch_arg("force", "Regenerar tareas existentes"));
    return cmd;
}

// --task is a comma list (`--task T-001,T-002` gives two ids); --dry_run is typed as --dry-run.
CommandDef build_inspect_args(CommandDef cmd) {
    cmd.group = "InspectArgs";
    cmd.arg(text_arg("agent", "Adaptador a usar (por defecto: agent.default de la config)"))
        .arg(text_arg("model", "Modelo del agente solo para esta corrida (p. ej. opus, sonnet)"))
        .arg(list_arg("task", "Ejecutar solo estas tareas", ','))
        .arg(text_arg("module", "Solo tareas de este módulo"))
        .arg(switch_arg("resume", "Reanudar incluyendo tareas fallidas"))
        .arg(switch_arg("dry_run", "Mostrar qué se ejecutaría sin ejecutarlo"));
    return cmd;
}

// Six subcommands: show, answer, run and done require the id positional, answer also requires its
// text, and run alone defines a short flag, -i for --interactive.
CommandDef build_task_subcommands(CommandDef cmd) {
    cmd.subcommand(sub("list", "Lista las tareas", "List")
                       .arg(text_arg("status", "Filtrar por estado (pending|manual|question|done|failed)"))
                       .arg(format_arg("text", {"text", "json"})));
    cmd.subcommand(sub("show", "Muestra una tarea completa", "Show")
                       .arg(positional_arg("id", "ID de la tarea (T-001, ...)", true)));
    cmd.subcommand(sub("export", "Exporta tareas pendientes como prompts listos para usar", "Export")
                       .arg(text_arg("out", "Directorio de salida (por defecto, las tareas del espacio de trabajo)")));
    cmd.subcommand(sub("answer", "Responde la pregunta de un agente y deja la tarea lista para reintentar", "Answer")
                       .arg(positional_arg("id", "ID de la tarea", true))
                       .arg(positional_arg("text", "Respuesta (o una instrucción adicional para el agente)", true)));
    cmd.subcommand(
        sub("run", "Ejecuta una sola tarea; con `--interactive`, abre la sesión del agente", "Run")
            .arg(positional_arg("id", "ID de la tarea", true))
            .arg(with_short(switch_arg("interactive",
                                       "Sesión interactiva: conversas con el agente y, al salir, se valida la salida"),
                            'i'))
            .arg(text_arg("agent", "Agente a usar (por defecto, el activo)"))
            .arg(text_arg("model", "Modelo del agente solo para esta ejecución")));
    cmd.subcommand(sub("done", "Marca una tarea manual como completada tras validar su salida", "Done")
                       .arg(positional_arg("id", "ID de la tarea", true))
                       .arg(switch_arg("force", "Marcar como done aunque la validación de salida falle")));
    return cmd;
}

// Unlike the other format options, review's also accepts markdown.
CommandDef build_review_args(CommandDef cmd) {
    cmd.group = "ReviewArgs";
    cmd.arg(text_arg("severity", "Filtrar hallazgos por severidad"))
        .arg(format_arg("text", {"text", "json", "markdown"}));
    return cmd;
}

// All three are optional; --format defaults to text and rejects anything but text or json.
CommandDef build_check_args(CommandDef cmd) {
    cmd.group = "CheckArgs";
    cmd.arg(switch_arg("strict", "Las advertencias también fallan"))
        .arg(switch_arg("site", "Verifica además que el sitio VitePress compila (RF-134)"))
        .arg(format_arg("text", {"text", "json"}));
    return cmd;
}

// --since is free text; nothing here checks that it names a ref.
CommandDef build_sync_args(CommandDef cmd) {
    cmd.group = "SyncArgs";
    cmd.arg(text_arg("since", "Comparar contra una ref git en vez de los hashes guardados"))
        .arg(switch_arg("dry_run", "Mostrar qué cambiaría sin modificar notas, tareas ni estado"));
    return cmd;
}

// setup is the only site subcommand with an option. Only the root is given a version in this file,
// so `--version` after setup reaches this option rather than the version print. The other three
// carry no group and only the inherited globals.
CommandDef build_site_subcommands(CommandDef cmd) {
    cmd.subcommand(
        sub("setup", "Instala VitePress en el directorio de configuración, compartido por todos los proyectos", "Setup")
            .arg(with_default(text_arg("version", "Versión de VitePress"), "1.6.4")));
    cmd.subcommand(sub("sync", "Regenera wiki, specs, sidebar y llms.txt sin lanzar VitePress"));
    cmd.subcommand(sub("dev", "Servidor de desarrollo de VitePress"));
    cmd.subcommand(sub("build", "Build de producción de VitePress"));
    return cmd;
}

CommandDef build_agent_subcommands(CommandDef cmd) {
    // list gets no group and no arguments of its own.
    cmd.subcommand(sub("list", "Lista los adaptadores configurados; `*` marca el agente activo"));
    cmd.subcommand(sub("test", "Prueba que el comando del adaptador responde", "Test")
                       .arg(text_arg("agent", "Nombre del adaptador (por defecto: todos)")));

    // Built as a local so that long_about and the model conflict can be set before it is moved
    // into the parent.
    CommandDef use =
        sub("use", "Cambia el agente (y opcionalmente el modelo) que usa `inspect` en este proyecto", "Use");
    use.long_about =
        "Cambia el agente (y opcionalmente el modelo) que usa `inspect` en este proyecto.\n\n"
        "Ejemplos: `zorv agent use claude --model opus`, `zorv agent use devin`, `zorv agent use manual`.";
    // The conflict is declared on one side only; the parser checks each given argument's own
    // conflicts_with list, so `--model x --no-model` is refused with --model named first.
    ArgDef model = text_arg("model", "Modelo del agente (p. ej. opus, sonnet, gpt-5)");
    model.conflicts_with = {"no_model"};
    use.arg(positional_arg("name",
                           "Adaptador predefinido (claude, codex, devin, gemini, qwen, opencode, cursor, copilot, amp, "
                           "goose, aider, manual) u otro definido en la config",
                           true))
        .arg(std::move(model))
        .arg(switch_arg("no_model", "Quita el modelo fijado y usa el predeterminado del agente"))
        .arg(switch_arg(
            "reset", "Reemplaza la definición del adaptador por la predefinida actual (p. ej. tras actualizar zorv)"));
    cmd.subcommand(std::move(use));

    // Its long_about is shown by `--help` and `help agent trust`, while -h keeps the one-line
    // about.
    CommandDef trust = sub("trust", "Aprueba un adaptador definido en velmora-doc.toml para este proyecto", "Trust");
    trust.long_about =
        "Aprueba un adaptador definido en velmora-doc.toml para este proyecto.\n\n"
        "La config viaja con el repositorio: un adaptador que no es predefinido decide qué programa se ejecuta. "
        "Solo se ejecuta tras revisarlo y aprobarlo; si cambia en el repositorio, hay que aprobarlo de nuevo.";
    // The name positional has empty help, so its help row shows only <NAME> with no padding.
    trust.arg(positional_arg("name", "", true)).arg(switch_arg("yes", "No pedir confirmación (scripts, CI)"));
    cmd.subcommand(std::move(trust));

    cmd.subcommand(sub("untrust", "Retira la aprobación de un adaptador en este proyecto", "Untrust")
                       .arg(positional_arg("name", "", true)));
    return cmd;
}

CommandDef build_spec_subcommands(CommandDef cmd) {
    cmd.subcommand(sub("status", "Estado de cumplimiento de requisitos (RF-150, RF-163)", "Status")
                       .arg(text_arg("capability", "Solo esta capability"))
                       .arg(format_arg("text", {"text", "json"})));
    // As with trust, the long_about appears only in the long help.
    CommandDef baseline = sub("baseline", "Prepara specs base inferidas como cambio de OpenSpec (RF-157)", "Baseline");
    baseline.long_about =
        "Prepara specs base inferidas como cambio de OpenSpec (RF-157).\n\n"
        "Crea `openspec/changes/baseline-<fecha>/` y una tarea para que el agente escriba los deltas de requisitos "
        "inferidos.";
    baseline.arg(text_arg("capability", "Solo esta capability (módulo del inventario)"))
        .arg(switch_arg("dry_run", "Mostrar qué se generaría sin escribir"));
    cmd.subcommand(std::move(baseline));
    cmd.subcommand(
        sub("validate", "Valida un cambio de OpenSpec (CLI oficial o validación estructural, RF-159)", "Validate")
            .arg(positional_arg("change", "Nombre del cambio (carpeta en openspec/changes/)", true)));
    return cmd;
}

CommandDef build_projects_subcommands(CommandDef cmd) {
    // Each projects subcommand gets a group, so its parsed values map to a named argument set like
    // the other commands.
    cmd.subcommand(sub("list", "Lista los proyectos registrados", "List").arg(format_arg("text", {"text", "json"})));
    cmd.subcommand(
        sub("add", "Registra un proyecto existente", "Add").arg(positional_arg("path", "Ruta del proyecto", true)));
    cmd.subcommand(sub("discover", "Descubre proyectos con velmora-doc.toml en un árbol", "Discover")
                       .arg(positional_arg("dir", "Directorio raíz de la búsqueda", true))
                       .arg(with_default(with_type(text_arg("depth", "Profundidad máxima"), ValueType::U64), "4")));
    cmd.subcommand(sub("prune", "Elimina entradas cuyo directorio ya no existe", "Prune")
                       .arg(switch_arg("yes", "Sin pedir confirmación")));
    return cmd;
}

CommandDef build_resume_args(CommandDef cmd) {
    cmd.group = "ResumeArgs";
    // This positional's id equals the global --project's, so at this level it shadows that option
    // (`--project` after resume is an unexpected argument). propagate_globals then copies the
    // positional's value to every level under the same id.
    cmd.arg(positional_arg("project", "Nombre o ID del proyecto a retomar", false))
        .arg(text_arg("agent", "Adaptador a usar"))
        .arg(text_arg("model", "Modelo del agente solo para esta corrida"));
    return cmd;
}

CommandDef build_preview_args(CommandDef cmd) {
    cmd.group = "PreviewArgs";
    // --port is U16: "8080" and "+8080" are both stored as "8080", and "70000" fails with "70000
    // is not in 0..=65535".
    cmd.arg(with_type(text_arg("port", "Puerto del servidor de VitePress"), ValueType::U16))
        .arg(switch_arg("no_open", "No abrir el navegador"));
    return cmd;
}

CommandDef build_report_args(CommandDef cmd) {
    cmd.group = "ReportArgs";
    // The conflict needs both typed on the command line. The format default is filled in only
    // after the conflict check, so `--html` alone passes, and so does `--format html` alone.
    ArgDef html = switch_arg("html", "Atajo de `--format html`");
    html.conflicts_with = {"format"};
    cmd.arg(format_arg("html", {"html", "markdown"}, "Formato del reporte"))
        .arg(std::move(html))
        .arg(text_arg("out", "Ruta de salida (por defecto, en el espacio de trabajo del proyecto)"))
        .arg(switch_arg("no_open", "No abrir el reporte en el navegador"));
    return cmd;
}

CommandDef build_ask_args(CommandDef cmd) {
    cmd.group = "AskArgs";
    // An optional list positional that absorbs every plain word, so `ask what does it do` yields
    // four values. Words starting with '-' are read as options unless they come after `--`.
    cmd.arg(positional_list_arg("question",
                                "La pregunta; puede ir sin comillas. Sin argumentos, se pide por la terminal (útil en "
                                "zsh, donde `?` es un comodín)"))
        .arg(text_arg("agent", "Agente a usar (por defecto, el activo)"))
        .arg(text_arg("model", "Modelo del agente solo para esta pregunta"));
    return cmd;
}

CommandDef build_graph_args(CommandDef cmd) {
    cmd.group = "GraphArgs";
    // Unlike most commands, graph and status default to json.
    cmd.arg(format_arg("json", {"json", "text"}));
    return cmd;
}

CommandDef build_status_args(CommandDef cmd) {
    cmd.group = "StatusArgs";
    cmd.arg(format_arg("json", {"json", "text"}));
    return cmd;
}

CommandDef build_doctor_args(CommandDef cmd) {
    cmd.group = "DoctorArgs";
    cmd.arg(format_arg("text", {"text", "json"}));
    return cmd;
}

CommandDef build_uninstall_args(CommandDef cmd) {
    cmd.group = "UninstallArgs";
    // Besides the global -v, only this -y and task run's -i are short flags.
    cmd.arg(switch_arg("purge",
                       "Borra también los datos globales: registro de proyectos, espacios de trabajo (estado, tareas, "
                       "ejecuciones), aprobaciones de adaptadores y VitePress compartido (`~/.velmora-doc/`)"))
        .arg(with_short(switch_arg("yes", "No pedir confirmación"), 'y'));
    return cmd;
}

// Adds the 20 commands in their fixed order.
CommandDef build_subcommands(CommandDef root) {
    using Builder = CommandDef (*)(CommandDef);
    // One row per command. A non-null group marks the commands that take subcommands, which also
    // become subcommand-required and help-when-empty.
    struct Entry {
        const char* name;
        const char* about;
        Builder build;
        const char* group;  // set for the commands with subcommands
    };
    // The table is static const, so it is built once. Its order is the order of the Commands
    // section in the root's help.
    static const Entry entries[] = {
        {"init", "Inicializa velmora-doc en el proyecto actual", build_init_args, nullptr},
        {"scan", "Inventario determinista del repositorio", build_scan_args, nullptr},
        {"plan", "Genera o actualiza las tareas de inspección", build_plan_args, nullptr},
        {"inspect", "Ejecuta tareas con un agente (o las exporta para modo manual)", build_inspect_args, nullptr},
        {"task", "Gestión de tareas (modo manual)", build_task_subcommands, "Task"},
        {"review", "Resumen de estado, hallazgos y progreso", build_review_args, nullptr},
        {"check", "Validaciones para CI (frontmatter, enlaces, evidencias)", build_check_args, nullptr},
        {"sync", "Detecta cambios y marca notas desactualizadas", build_sync_args, nullptr},
        {"site", "Sitio de documentación VitePress", build_site_subcommands, "Site"},
        {"agent", "Lista y prueba adaptadores de agentes", build_agent_subcommands, "Agent"},
        {"spec", "Integración con OpenSpec", build_spec_subcommands, "Spec"},
        {"projects", "Gestión del registro global de proyectos", build_projects_subcommands, "Projects"},
        {"resume", "Retoma la última inspección pendiente", build_resume_args, nullptr},
        {"preview", "Muestra el resultado: sitio con dashboard en el navegador (o reporte HTML sin VitePress)",
         build_preview_args, nullptr},
        {"report", "Genera un reporte HTML único (o Markdown) con el estado, hallazgos y preguntas", build_report_args,
         nullptr},
        {"ask", "Pregunta al agente sobre el proyecto; la respuesta queda en la FAQ (knowledge/faq/)", build_ask_args,
         nullptr},
        {"graph", "Grafo del conocimiento en JSON: notas, relaciones y evidencias", build_graph_args, nullptr},
        {"status", "Estado completo del proyecto en JSON (tareas, hallazgos, notas, agente)", build_status_args,
         nullptr},
        {"doctor", "Verifica requisitos: git, Node, VitePress, OpenSpec, agentes y configuración", build_doctor_args,
         nullptr},
        {"uninstall", "Desinstala `zorv`; con --purge borra también ~/.velmora-doc (los proyectos no se tocan)",
         build_uninstall_args, nullptr},
    };
    for (const auto& e : entries) {
        // Each builder receives a fresh command named after the entry. Argument builders set their
        // own group; for the entries with a group, with_subcommands_required sets it here.
        CommandDef cmd = e.build(CommandDef(e.name));
        if (e.group) cmd = with_subcommands_required(std::move(cmd), e.group);
        // about is assigned last, so the table's text is the one help shows.
        cmd.about = e.about;
        root.subcommand(std::move(cmd));
    }
    return root;
}

// Completes the root command (created with the name "zorv"): group, global
// options, the 20 commands, "a command is required", help when empty,
// version and about text.
CommandDef build_cli_command(CommandDef root) {
    root.group = "Cli";
    // Marked global, --project and --verbose are accepted at every level below the root, and after
    // parsing their values are copied to all levels.
    ArgDef project = text_arg("project", "Opera sobre un proyecto registrado por nombre o ID (RF-173)");
    project.global = true;
    // A counter: `-vv` yields 2, and repeated counts stop at 255.
    ArgDef verbose = with_short(counter_arg("verbose", "Verbosidad (-v info, -vv debug)"), 'v');
    verbose.global = true;
    root.arg(std::move(project)).arg(std::move(verbose));
    // build_subcommands takes the root by value and returns it, so the result must be reassigned.
    root = build_subcommands(std::move(root));
    root.subcommand_required = true;
    root.help_when_empty = true;
    // -V and --version print the root's name and this text ("zorv 0.1.0"), whatever name the
    // program was invoked by.
    root.version = kVersion;
    root.about =
        "Inspecciona proyectos de software y genera documentación, conocimiento y contexto para agentes de IA.";
    return root;
}

}  // namespace

// Builds a new tree on every call; nothing is cached between calls.
CommandDef cli_definition() { return build_cli_command(CommandDef("zorv")); }

}  // namespace zorv::cli
