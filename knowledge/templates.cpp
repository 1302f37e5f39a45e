/*
 * Holds the built-in note and config templates and a small engine that renders them. Parser splits
 * a template into literal pieces and {{ name }} placeholders, each with at most one filter:
 * default, js_string or markdown_text. It rejects block tags, comments and whitespace control with
 * a platform::Error that gives the line number. render_template substitutes values from the given
 * variables. A YamlQuoteTracker follows the literal text so that values inside a double-quoted
 * front matter scalar are YAML-escaped. builtin_template and render_builtin_template look
 * templates up by file name.
 */
#include "knowledge/templates.hpp"

#include <map>

#include <fmt/format.h>

#include "platform/error.hpp"
#include "util/markdown_text.hpp"
#include "util/text_escape.hpp"

namespace zorv::knowledge {

namespace {

// Name and text of each built-in template, searched in order by exact name.
const std::vector<BuiltinTemplate> kTemplates = {
    {"feature.md",
     R"tpl(---
id: feat-{{ slug }}
type: feature
title: {{ title }}
status: draft
confidence: {{ confidence | default("medium") }}
sources:
{{ sources }}
modules: [{{ modules }}]
spec_refs: []
generated_by: {{ agent }}
updated: {{ date }}
locked: false
---

# {{ title }}

<!-- velmora-doc:begin summary -->
{{ summary }}
<!-- velmora-doc:end summary -->

## Actores

## Flujo principal

## Flujos alternativos

## Reglas de negocio

## Módulos y archivos implicados
)tpl"},
    {"finding.md",
     R"tpl(---
id: find-{{ slug }}
type: finding
title: {{ title }}
status: draft
confidence: {{ confidence | default("medium") }}
kind: {{ kind }}
severity: {{ severity }}
state: open
sources:
{{ sources }}
related: []
generated_by: {{ agent }}
updated: {{ date }}
locked: false
---

# {{ title }}

## Descripción

{{ description }}

## Evidencia

{{ evidence }}

## Impacto

## Recomendación
)tpl"},
    {"module.md",
     R"tpl(---
id: mod-{{ slug }}
type: module
title: {{ title }}
status: draft
confidence: {{ confidence | default("medium") }}
sources:
{{ sources }}
generated_by: {{ agent }}
updated: {{ date }}
locked: false
---

# {{ title }}

<!-- velmora-doc:begin summary -->
{{ summary }}
<!-- velmora-doc:end summary -->

## Responsabilidad

## Dependencias

## Interfaces públicas

## Riesgos
)tpl"},
    {"overview.md",
     R"tpl(---
id: overview
type: overview
title: "Overview: {{ project_name }}"
status: draft
confidence: medium
sources: []
updated: {{ date }}
locked: false
---

# {{ project_name | markdown_text }} — Overview

<!-- velmora-doc:begin inventory -->
{{ summary }}
<!-- velmora-doc:end inventory -->

> Inventario determinista generado por `zorv scan`.
> La interpretación del sistema la completan las tareas de inspección.
)tpl"},
    {"test-report.md",
     R"tpl(---
id: test-{{ slug }}
type: test-report
title: "Tests: {{ title }}"
status: draft
confidence: {{ confidence | default("medium") }}
feature: {{ feature }}
covered_scenarios: 0
missing_scenarios: 0
test_files:
{{ test_files }}
sources:
{{ sources }}
generated_by: {{ agent }}
updated: {{ date }}
locked: false
---

# Cobertura de escenarios: {{ title }}

## Escenarios cubiertos

## Escenarios faltantes

| Escenario | Tipo | Prioridad sugerida |
|-----------|------|--------------------|

## Tests débiles detectados
)tpl"},
    {"spec-report.md",
     R"tpl(---
id: spec-{{ slug }}
type: spec-report
title: "Cumplimiento: {{ capability }}"
status: draft
confidence: {{ confidence | default("medium") }}
capability: {{ capability }}
spec_path: openspec/specs/{{ capability }}/spec.md
requirements: []
generated_by: {{ agent }}
updated: {{ date }}
locked: false
---

# Cumplimiento de spec: {{ capability }}

| Requisito | Estado | Evidencia | Hallazgo |
|-----------|--------|-----------|----------|
)tpl"},
    {"glossary.md",
     R"tpl(---
id: glossary-{{ slug }}
type: glossary
title: {{ title }}
status: draft
confidence: {{ confidence | default("medium") }}
sources:
{{ sources }}
generated_by: {{ agent }}
updated: {{ date }}
locked: false
---

# {{ title }}

{{ definition }}

**Ubicación en el código:** {{ location }}
)tpl"},
    {"decision.md",
     R"tpl(---
id: dec-{{ slug }}
type: decision
title: {{ title }}
status: draft
confidence: {{ confidence | default("low") }}
sources:
{{ sources }}
generated_by: {{ agent }}
updated: {{ date }}
locked: false
---

# {{ title }}

> Decisión inferida por velmora-doc — verificar con el equipo antes de darla por buena.

## Contexto

## Decisión

## Consecuencias
)tpl"},
    {"memory.md",
     R"tpl(---
id: mem-{{ slug }}
type: memory
title: {{ title }}
status: draft
memory: stable
updated: {{ date }}
---

# {{ title }}

> Memoria **estable**: solo entradas verificadas en el código, una por línea:
> `- AAAA-MM-DD · afirmación · fuente: ruta:línea`.
> Lo temporal (aprendizajes de una sesión) va en `memory/sessions/`.

)tpl"},
    {"session.md",
     R"tpl(---
id: session-{{ slug }}
type: memory
title: "Sesión {{ date }}: {{ topic }}"
status: draft
memory: temporary
generated_by: {{ agent }}
updated: {{ date }}
sources: []
---

# Sesión {{ date }}: {{ topic }}

## Qué se hizo

## Aprendizajes (candidatos a memoria estable)

## Preguntas abiertas
)tpl"},
    {"task.md",
     R"tpl(---
task_id: {{ task_id }}
type: {{ type }}
module: {{ module }}
status: pending
depends_on: [{{ depends_on }}]
---
# Objetivo
{{ objective }}

# Lee
{{ read }}

# Produce
{{ produce }}

# Reglas
- Cita cada afirmación con ruta:línea.
- Marca confidence: low si no puedes verificarlo en el código.
- No modifiques archivos fuera de las rutas de salida (nunca openspec/specs/).
- Respeta las regiones gestionadas `<!-- velmora-doc:begin ... -->`.
- Al terminar, agrega una entrada en knowledge/memory/sessions/.
)tpl"},
    {"agents.md",
     R"tpl(## Contexto para agentes (velmora-doc)

Este proyecto está documentado con **velmora-doc**. El conocimiento vive en
`{{ knowledge_dir }}/` (vault Markdown compatible con Obsidian).

### Al iniciar una sesión

1. Lee `{{ knowledge_dir }}/00-overview.md`.
2. Lee la memoria estable: `{{ knowledge_dir }}/memory/facts.md`, `conventions.md`,
   `decisions.md` y `open-questions.md`.
3. Revisa los hallazgos abiertos en `{{ knowledge_dir }}/findings/` (`state: open`).

### Al terminar una sesión

- Crea `{{ knowledge_dir }}/memory/sessions/<AAAA-MM-DD>-<tema>.md` (memoria
  temporal, plantilla `_templates/session.md`) con lo aprendido.
- Solo lo **verificado en el código** pasa a la memoria estable, como entrada
  `- <AAAA-MM-DD> · <afirmación> · fuente: <ruta:línea>`.

### Reglas

- Cita cada afirmación con `ruta:línea`; si no puedes verificarla, márcala
  `confidence: low`.
- Las reglas de negocio documentadas están en `{{ knowledge_dir }}/features/` y
  `{{ knowledge_dir }}/modules/`.
- Nunca modifiques `openspec/specs/` directamente; los cambios van en
  `openspec/changes/`.
- No edites notas con `locked: true` ni el contenido de las regiones
  `<!-- velmora-doc:begin ... -->`: solo velmora-doc las regenera.
)tpl"},
    {"vitepress-config.ts",
     R"tpl(// Sidebar regenerado por `zorv site sync|dev|build` (no editar).
import sidebar from './sidebar.generated.json'

// Generado por velmora-doc — edítalo libremente, no se regenera si existe.
// Sin `import ... from 'vitepress'` en tiempo de ejecución: así funciona también
// con VitePress compartido (`zorv site setup`) o global (`npm i -g vitepress`).
export default {
  title: {{ project_name | js_string }},
  description: 'Documentación generada con velmora-doc',
  lang: {{ language | js_string }},
  cleanUrls: true,
  // Los datos del sitio (el sidebar de cada sección incluido) van en un solo
  // archivo compartido, no repetidos en cada página.
  metaChunk: true,
  themeConfig: {
    sidebar,
    search: { provider: 'local' },
  },
} satisfies import('vitepress').UserConfig
)tpl"},
};

// File name shown in syntax error messages, since templates are rendered from memory.
constexpr std::string_view kTemplateName = "<string>";

// One piece of a parsed template: literal text, or a placeholder.
struct Piece {
    bool placeholder = false;
    std::string text;                     // literal text, or the variable name
    // Set only when the default filter is present, even with no argument; in that case it holds an
    // empty string.
    std::optional<std::string> fallback;  // the `default` filter's text
    bool js_string = false;               // the `js_string` filter
    bool markdown_text = false;           // the `markdown_text` filter
};

// Scans the text once. pos_ is the read position and literal_start is where the pending literal
// text began.
class Parser {
public:
    explicit Parser(std::string_view text) : s_(text) {}

    std::vector<Piece> parse() {
        std::vector<Piece> pieces;
        std::size_t literal_start = 0;
        while (pos_ < s_.size()) {
            // A "{" that is not followed by "{", "%" or "#" is plain text, and scanning resumes
            // just after it. A "{" as the last character ends the scan, and the rest becomes
            // literal.
            std::size_t open = s_.find('{', pos_);
            if (open == std::string_view::npos || open + 1 >= s_.size()) break;
            char next = s_[open + 1];
            if (next != '{' && next != '%' && next != '#') {
                pos_ = open + 1;
                continue;
            }
            if (open > literal_start)
                pieces.push_back({false, std::string(s_.substr(literal_start, open - literal_start)), {}});
            // pos_ is set to the opening brace so that a failure below reports the line of the
            // tag.
            pos_ = open;
            if (next == '%') fail("las etiquetas de bloque {% ... %} no están soportadas");
            if (next == '#') fail("los comentarios {# ... #} no están soportados");
            pieces.push_back(placeholder());
            // The next literal starts right after the closing "}}".
            literal_start = pos_;
        }
        if (literal_start < s_.size()) pieces.push_back({false, std::string(s_.substr(literal_start)), {}});
        return pieces;
    }

private:
    // The line is 1 plus the number of newlines before pos_; an error on the third line reads "(en
    // <string>:3)".
    [[noreturn]] void fail(std::string_view what) const {
        std::size_t line = 1;
        for (std::size_t i = 0; i < pos_ && i < s_.size(); ++i) line += s_[i] == '\n';
        throw platform::Error(fmt::format("error de sintaxis: {} (en {}:{})", what, kTemplateName, line));
    }

    bool at_end() const { return pos_ >= s_.size(); }

    // Fails on reaching the end, so callers can read s_[pos_] afterwards without checking bounds.
    void skip_ws() {
        while (!at_end() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) ++pos_;
        if (at_end()) fail("bloque {{ sin cerrar");
    }

    static bool ident_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
    static bool ident_char(char c) { return ident_start(c) || (c >= '0' && c <= '9'); }

    // A name starts with a letter or "_" and goes on with letters, digits or "_"; "{{ 1x }}"
    // fails.
    std::string identifier() {
        skip_ws();
        if (!ident_start(s_[pos_])) fail("se esperaba un nombre de variable");
        std::size_t start = pos_;
        while (!at_end() && ident_char(s_[pos_])) ++pos_;
        return std::string(s_.substr(start, pos_ - start));
    }

    // Called with pos_ on the opening quote. \n, \t and \r become control characters, and any
    // other escaped character stands for itself, so \" gives ". Reaching the end before the
    // closing quote fails.
    std::string string_literal() {
        char quote = s_[pos_++];
        std::string out;
        while (true) {
            if (at_end()) fail("bloque {{ sin cerrar");
            char c = s_[pos_++];
            if (c == quote) return out;
            if (c == '\\') {
                if (at_end()) fail("bloque {{ sin cerrar");
                char e = s_[pos_++];
                switch (e) {
                    case 'n': out += '\n'; break;
                    case 't': out += '\t'; break;
                    case 'r': out += '\r'; break;
                    default: out += e; break;
                }
                continue;
            }
            out += c;
        }
    }

    // Accepted forms: {{ name }}, {{ name | js_string }}, {{ name | markdown_text }}, {{ name |
    // default }} and {{ name | default("text") }}. A second "|" fails at the check for "}}".
    Piece placeholder() {
        pos_ += 2;  // "{{"
        if (!at_end() && (s_[pos_] == '-' || s_[pos_] == '+')) fail("el control de espacios en {{ no está soportado");
        Piece p;
        p.placeholder = true;
        p.text = identifier();
        skip_ws();
        if (s_[pos_] == '|') {
            ++pos_;
            std::string filter = identifier();
            if (filter != "default" && filter != "js_string" && filter != "markdown_text")
                fail(fmt::format("filtro desconocido: {}", filter));
            skip_ws();
            if (filter == "js_string") {
                p.js_string = true;
            } else if (filter == "markdown_text") {
                p.markdown_text = true;
            } else {
                std::string fallback;
                // Both "default" and "default()" give an empty fallback.
                if (s_[pos_] == '(') {
                    ++pos_;
                    skip_ws();
                    if (s_[pos_] == '"' || s_[pos_] == '\'') {
                        fallback = string_literal();
                        skip_ws();
                    }
                    if (s_[pos_] != ')') fail("argumento no soportado para el filtro default");
                    ++pos_;
                    skip_ws();
                }
                p.fallback = std::move(fallback);
            }
        }
        // Any other text before "}}" is rejected. A lone final "}" is reported as an unclosed
        // block.
        if (s_.substr(pos_, 2) != "}}") {
            if (pos_ + 1 >= s_.size()) fail("bloque {{ sin cerrar");
            fail("expresión no soportada dentro de {{ }}");
        }
        pos_ += 2;
        return p;
    }

    // A view into the caller's text, which must outlive the Parser.
    std::string_view s_;
    std::size_t pos_ = 0;
};

// Follows the template's own text to tell whether a placeholder stands inside
// a double-quoted scalar of a leading front matter block ("---" lines).
class YamlQuoteTracker {
public:
    // Front matter is tracked only when the text opens with a "---" line.
    explicit YamlQuoteTracker(std::string_view text)
        : in_front_matter_(text.starts_with("---\n") || text.starts_with("---\r\n")) {}

    // An unescaped '"' toggles the quoted state inside front matter. escaped_ marks a backslash
    // inside quotes, so \" does not close the scalar. Single quotes are not tracked.
    void feed(std::string_view text) {
        for (char c : text) {
            if (c == '\n') {
                end_line();
                continue;
            }
            if (c == '"' && in_front_matter_ && !escaped_) in_quotes_ = !in_quotes_;
            escaped_ = in_quotes_ && c == '\\' && !escaped_;
            line_ += c;
        }
    }
    // The characters of a substituted value are never fed, so quotes inside a value cannot change
    // the state.
    void feed_value() {
        escaped_ = false;
        line_ += '\0';  // a line holding a value is never a closing "---"
    }
    bool inside_double_quotes() const { return in_front_matter_ && in_quotes_; }

private:
    // The first line is the opening "---", so only a later "---" or "..." line ends the front
    // matter. The quoted state resets at every line break, so a double-quoted scalar is treated as
    // ending with its line.
    void end_line() {
        std::string_view line = line_;
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (in_front_matter_ && lines_ > 0 && (line == "---" || line == "...")) in_front_matter_ = false;
        ++lines_;
        line_.clear();
        in_quotes_ = false;
        escaped_ = false;
    }

    bool in_front_matter_;
    bool in_quotes_ = false;
    bool escaped_ = false;
    std::size_t lines_ = 0;
    std::string line_;
};

}  // namespace

// Returns a view into the static table, valid for the whole program.
std::optional<std::string_view> builtin_template(std::string_view name) {
    for (const auto& t : kTemplates) {
        if (t.name == name) return t.text;
    }
    return std::nullopt;
}

// One trailing line break is removed before parsing, so a template ending in "\n" renders without
// a final newline.
std::string render_template(std::string_view text, const TemplateVars& vars) {
    if (text.ends_with("\r\n")) {
        text.remove_suffix(2);
    } else if (text.ends_with('\n') || text.ends_with('\r')) {
        text.remove_suffix(1);
    }
    std::vector<Piece> pieces = Parser(text).parse();
    std::map<std::string, std::string, std::less<>> context;
    // If a name appears more than once in vars, its last value wins.
    for (const auto& [name, value] : vars) context[name] = value;
    std::string out;
    out.reserve(text.size());
    YamlQuoteTracker yaml(text);
    for (const auto& piece : pieces) {
        if (!piece.placeholder) {
            out += piece.text;
            yaml.feed(piece.text);
            continue;
        }
        auto it = context.find(piece.text);
        // Lookup order: the variable, then the default fallback, then nothing.
        const std::string* value = it != context.end() ? &it->second : piece.fallback ? &*piece.fallback : nullptr;
        if (piece.js_string) {
            // Always emits a JavaScript string literal, "" for a missing variable, and never
            // YAML-escapes it.
            out += util::js_string_literal(value ? *value : std::string());
            yaml.feed_value();
            continue;
        }
        // A missing variable with no default renders as nothing and leaves the tracker unchanged.
        if (!value) continue;
        if (piece.markdown_text) {
            // The value is first made literal Markdown text, then YAML-escaped only inside a
            // double-quoted scalar.
            const std::string text = util::markdown_literal_text(*value);
            out += yaml.inside_double_quotes() ? util::yaml_double_quoted_escape(text) : text;
            yaml.feed_value();
            continue;
        }
        // A value inside a double-quoted scalar of the front matter is escaped
        // for YAML, so that quotes, backslashes and line breaks in it cannot
        // break the note's front matter. Elsewhere values go in verbatim.
        out += yaml.inside_double_quotes() ? util::yaml_double_quoted_escape(*value) : *value;
        yaml.feed_value();
    }
    return out;
}

// Throws platform::Error for a name that is not in the table.
std::string render_builtin_template(std::string_view name, const TemplateVars& vars) {
    auto text = builtin_template(name);
    if (!text) throw platform::Error(fmt::format("plantilla desconocida: {}", name));
    return render_template(*text, vars);
}

}  // namespace zorv::knowledge
