#include "site/address_guard.hpp"

#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/error.hpp"
#include "platform/path_text.hpp"
#include "project/generated_file.hpp"

namespace zorv::site {

namespace fs = std::filesystem;

namespace {

// The guard after the line naming the docs folder (`docs`). It wraps every
// copy of @vue/compiler-sfc that node loads (the Vue plugin loads it with
// require): compileTemplate, and compileScript for the template it compiles
// inline, get for a ".md" file a node transform that runs on the template's
// root, before the compiler's own transforms read any element, and binds
// each attribute those would make an import of anything but a media file
// of the site to its own text, which they do not read. The attributes are
// those the compiler reads (its defaults, and the tags the options name),
// and `srcset` of img and source, which it reads whatever the options say.
constexpr std::string_view kGuardBody = R"js(
const Module = require('node:module')
const fs = require('node:fs')
const path = require('node:path')
const media = new Set(['apng', 'avif', 'bmp', 'cur', 'gif', 'ico', 'jfif', 'jpeg', 'jpg', 'pjp', 'pjpeg', 'png', 'svg',
  'tif', 'tiff', 'webp', 'aac', 'flac', 'm4a', 'mov', 'mp3', 'mp4', 'oga', 'ogg', 'ogv', 'opus', 'wav', 'webm', 'pdf'])
const defaults = { video: ['src', 'poster'], source: ['src'], img: ['src'], image: ['xlink:href', 'href'],
  use: ['xlink:href', 'href'] }
function real(file) {
  try {
    return fs.realpathSync(file)
  } catch {
    return undefined
  }
}
const root = real(docs)
// Whether `file` lies below `folder`, with no hidden name nor node_modules
// on the way.
function inside(file, folder) {
  const rel = path.relative(folder, file)
  return rel !== '' && !rel.startsWith('..') && !path.isAbsolute(rel) &&
    !rel.split(path.sep).some((name) => name.startsWith('.') || name === 'node_modules')
}
// Whether the compiler may make `url`, written in the page `page`, an import:
// what it leaves alone (an outside or data address, an empty one), or a
// media file of the site named by a plain relative or absolute path. The
// compiler decodes the path as this does.
function safe(url, page) {
  if (url === '' || /^(?:https?:)?\/\//.test(url) || /^\s*data:/i.test(url)) return true
  const cut = url.search(/[?#]/)
  if (cut >= 0 && url[cut] === '?') return false
  let file = cut >= 0 ? url.slice(0, cut) : url
  try {
    file = decodeURIComponent(file)
  } catch {}
  if (!root || file === '' || file.includes('\0')) return false
  if (!media.has(path.extname(file).slice(1).toLowerCase())) return false
  let candidates
  if (file.startsWith('./') || file.startsWith('../')) candidates = [path.resolve(path.dirname(page), file)]
  else if (file.startsWith('/')) candidates = [path.join(root, file), path.join(root, 'public', file)]
  else return false
  for (const candidate of candidates) {
    const written = path.resolve(candidate)
    if (!inside(written, path.resolve(docs)) && !inside(written, root)) continue
    const found = real(candidate)
    try {
      if (found && inside(found, root) && fs.statSync(found).isFile()) return true
    } catch {}
  }
  return false
}
function tagsOf(option) {
  if (!option || typeof option !== 'object') return {}
  const tags = Object.values(option).some(Array.isArray) ? option : option.tags
  return tags && typeof tags === 'object' ? tags : {}
}
function listed(tags, tag) {
  return Object.prototype.hasOwnProperty.call(tags, tag) && Array.isArray(tags[tag]) ? tags[tag] : []
}
// The attribute bound to its own text as a constant: the element shows the
// same address, and the compiler, which reads only plain attributes, makes
// no import of it.
function bound(attr) {
  const loc = attr.loc
  return { type: 7, name: 'bind', rawName: ':' + attr.name, loc, modifiers: [],
    arg: { type: 4, content: attr.name, isStatic: true, constType: 3, loc: attr.nameLoc ?? loc },
    exp: { type: 4, content: JSON.stringify(attr.value.content), isStatic: false, constType: 0,
      loc: attr.value.loc ?? loc } }
}
function guard(page, option) {
  const tags = tagsOf(option)
  const walk = (node) => {
    if (node.type === 1 && Array.isArray(node.props)) {
      const names = [...listed(defaults, node.tag), ...listed(tags, node.tag), ...listed(tags, '*')]
      node.props = node.props.map((attr) => {
        if (attr.type !== 6 || !attr.value) return attr
        const value = attr.value.content
        if (attr.name === 'srcset' && (node.tag === 'img' || node.tag === 'source')) {
          const each = value.split(',').map((s) => s.replace(/[ \t\n\f\r]+/g, ' ').trim().split(' ')[0])
          return each.every((url) => safe(url, page)) ? attr : bound(attr)
        }
        return !names.includes(attr.name) || safe(value, page) ? attr : bound(attr)
      })
    }
    if (Array.isArray(node.children)) for (const child of node.children) if (child) walk(child)
  }
  return (node) => {
    if (node.type === 0) walk(node)
  }
}
function guarded(options, page) {
  if (!options || typeof page !== 'string' || !/\.md$/i.test(page)) return options
  const compilerOptions = options.compilerOptions ?? {}
  return { ...options, compilerOptions: { ...compilerOptions,
    nodeTransforms: [guard(page, options.transformAssetUrls), ...(compilerOptions.nodeTransforms ?? [])] } }
}
const wrapped = new WeakSet()
function wrap(sfc) {
  if (!sfc || typeof sfc !== 'object' || wrapped.has(sfc) || typeof sfc.compileTemplate !== 'function' ||
      typeof sfc.compileScript !== 'function') return
  wrapped.add(sfc)
  const { compileTemplate, compileScript } = sfc
  sfc.compileTemplate = function (options, ...rest) {
    return compileTemplate.call(this, guarded(options, options?.filename), ...rest)
  }
  sfc.compileScript = function (descriptor, options, ...rest) {
    if (options?.templateOptions) {
      options = { ...options, templateOptions: guarded(options.templateOptions, descriptor?.filename) }
    }
    return compileScript.call(this, descriptor, options, ...rest)
  }
}
const load = Module._load
Module._load = function (request, ...rest) {
  const loaded = load.call(this, request, ...rest)
  if (typeof request === 'string' && request.includes('compiler-sfc')) wrap(loaded)
  return loaded
}
)js";

}  // namespace

std::string address_guard_script(const fs::path& docs) {
    // The folder as a JSON string, which JavaScript reads as the same text.
    const std::string folder =
        nlohmann::json(platform::utf8_of(docs)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return "// Written by velmora-doc before each start of VitePress: images of the pages\n"
           "// load only media files of the site.\n'use strict'\nconst docs = " +
           folder + "\n" + std::string(kGuardBody).substr(1);
}

fs::path write_address_guard(const project::Project& project) {
    const fs::path docs = project::docs_path(project);
    const fs::path guard = docs / ".vitepress" / "cache" / "velmora-doc-direcciones.cjs";
    project::WriteOutcome written = project::WriteOutcome::Skipped;
    try {
        written = project::write_generated_file(project.root, guard, address_guard_script(docs));
    } catch (const std::exception& e) {
        throw platform::Error(std::vector<std::string>{
            "VitePress no se ejecuta sin la protección de las direcciones de las páginas", e.what()});
    }
    if (written == project::WriteOutcome::Skipped) {
        throw platform::Error(fmt::format(
            "VitePress no se ejecuta sin la protección de las direcciones de las páginas: no se pudo escribir {}",
            project::project_rel_path(project, guard)));
    }
    return guard;
}

}  // namespace zorv::site
