#include "site/postcss_guard.hpp"

#include <string_view>

#include <fmt/format.h>

#include "platform/error.hpp"
#include "project/generated_file.hpp"

namespace zorv::site {

namespace fs = std::filesystem;

namespace {

// The guard: it registers with node a module hook (itself a module, given as
// a data: address) that answers the import of "vite" (VitePress's, and the
// site configuration's) with a module of its own. That module is Vite's with
// `build` and `createServer` wrapped: the configuration they are given gets
// one more plugin, run after all others (`enforce: 'post'`, last of the
// list), whose `config` hook sees what the site's configuration and the
// other plugins set and, when `css.postcss` is still unset, sets it to an
// empty PostCSS configuration. Vite searches the folders for one only when
// `css.postcss` is unset or names a folder.
constexpr std::string_view kGuard = R"js(// Written by velmora-doc before each start of VitePress: Vite loads no
// PostCSS configuration of the repository's.
'use strict'
const { register } = require('node:module')
if (typeof register !== 'function') {
  throw new Error('velmora-doc: Node ' + process.version + ' no tiene module.register, que hace falta para que ' +
    'VitePress no cargue la configuración de PostCSS del repositorio; usa Node 18.19, 20.6 o posterior')
}
const hooks = `
const wrapper = (vite) => \`import * as vite from \${JSON.stringify(vite)}
export * from \${JSON.stringify(vite)}
const own = { name: 'velmora-doc:postcss', enforce: 'post', config(config) {
  if (config.css?.postcss === undefined) return { css: { postcss: {} } }
} }
const guarded = (config) => ({ ...config, plugins: [...(config?.plugins ?? []), own] })
export function build(config) { return vite.build(guarded(config)) }
export function createServer(config) { return vite.createServer(guarded(config)) }
\`
export async function resolve(specifier, context, next) {
  const resolved = await next(specifier, context)
  if (specifier !== 'vite' || !resolved.url.startsWith('file:')) return resolved
  return { url: 'data:text/javascript,' + encodeURIComponent(wrapper(resolved.url)), format: 'module',
    shortCircuit: true }
}
`
register('data:text/javascript,' + encodeURIComponent(hooks))
)js";

}  // namespace

std::string postcss_guard_script() { return std::string(kGuard); }

fs::path write_postcss_guard(const project::Project& project) {
    const fs::path guard = project::docs_path(project) / ".vitepress" / "cache" / "velmora-doc-postcss.cjs";
    project::WriteOutcome written = project::WriteOutcome::Skipped;
    try {
        written = project::write_generated_file(project.root, guard, postcss_guard_script());
    } catch (const std::exception& e) {
        throw platform::Error(std::vector<std::string>{
            "VitePress no se ejecuta sin la protección contra la configuración de PostCSS del repositorio", e.what()});
    }
    if (written == project::WriteOutcome::Skipped) {
        throw platform::Error(fmt::format(
            "VitePress no se ejecuta sin la protección contra la configuración de PostCSS del repositorio: no se "
            "pudo escribir {}",
            project::project_rel_path(project, guard)));
    }
    return guard;
}

}  // namespace zorv::site
