#pragma once
// The built-in templates (note templates, task file, agent context section and
// site configuration) and a small renderer for the placeholder language they use.
//
// The renderer understands exactly `{{ name }}`, `{{ name | default("text") }}`
// (single or double quotes), `{{ name | js_string }}`, the value as a
// JavaScript string literal with its quotes (util::js_string_literal), for a
// value written into a script, and `{{ name | markdown_text }}`, the value as
// Markdown that shows it as plain text (util::markdown_literal_text), for a
// name written into a heading. Variables are texts; a variable that is not
// given renders empty (`""` with js_string), and `default` applies only to
// variables not given at all.
// Values are inserted verbatim, except inside a double-quoted scalar of a
// leading YAML front matter block (`title: "Overview: {{ project_name }}"`),
// where they are escaped for YAML (\", \\, control characters). One line
// ending at the very end of the template is dropped. Any other template
// syntax (`{% %}`, `{# #}`,
// other filters or expressions, an unclosed `{{`) is an error whose message
// names the template "<string>" and the line.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zorv::knowledge {

struct BuiltinTemplate {
    std::string_view name;
    std::string_view text;
};

using TemplateVars = std::vector<std::pair<std::string, std::string>>;

// The text of the built-in template with exactly this file name (case-sensitive).
std::optional<std::string_view> builtin_template(std::string_view name);

// Renders `text` with `vars` (a later duplicate name wins). Throws platform::Error.
std::string render_template(std::string_view text, const TemplateVars& vars);

// Renders a built-in template; "plantilla desconocida: NAME" for an unknown name.
// Throws platform::Error.
std::string render_builtin_template(std::string_view name, const TemplateVars& vars);

}  // namespace zorv::knowledge
