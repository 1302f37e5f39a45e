#include "site/address_guard.hpp"

#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/error.hpp"
#include "platform/path_text.hpp"
#include "project/generated_file.hpp"
#include "site/served_links.hpp"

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
//
// The rule, which the copy of the notes follows too (site_loads_source):
// an address the compiler makes an import (every address but one of
// another site, "http://…", "https://…" or "//…", a "data:" one, an empty
// one and a lone "#") stays one only when, trimmed of what the compiler's
// reader of addresses trims from its ends (characters up to the space, the
// no-break space, U+FEFF), it is a path "/…" (not "//…"), "./…" or "../…",
// with no "?", "&", "\" nor control character, perhaps followed by a fragment
// "#…"; its "%XX" escapes decode as UTF-8 into the very path the compiler
// imports, whose names (but the leading "." and ".." of a relative path)
// are neither empty nor hidden (".x") nor "node_modules", hold none of
// ?#%\:'"` nor a control character or line separator, and end with a media
// file's extension; and the file it names (an absolute path below the docs
// folder, or below its `public` folder when nothing the build's resolver
// would take first has that name) is a regular file whose real path has a
// media file's extension and lies below the docs folder, with no hidden
// name nor node_modules on the way. The address the compiler imports is
// computed as it computes it (url.parse, then decodeURIComponent), and one
// that differs from the path above is bound. Of a `srcset`, split as the
// compiler splits it, every candidate it imports must pass, and those it
// does not import and the descriptors, which it writes into the page's
// code as they stand, must hold no quote, "&", backslash nor line end; one
// the compiler cannot split (a "data:" address last) is bound whole.
// No query passes: the build's plugins read one as an order ("?raw",
// "?url", "?inline", "?worker", and whatever a plugin of the site's
// configuration reads), so an image with one shows only as text.
constexpr std::string_view kGuardBody = R"js(
const Module = require('node:module')
const fs = require('node:fs')
const path = require('node:path')
const { parse: parseUrl } = require('node:url')
const defaults = { video: ['src', 'poster'], source: ['src'], img: ['src'], image: ['xlink:href', 'href'],
  use: ['xlink:href', 'href'] }
// The attributes whose lone fragment ("#x") the compiler imports.
const fragmentImports = { video: ['src', 'poster'], source: ['src'], img: ['src'] }
const external = /^(?:https?:)?\/\//
const dataAddress = /^\s*data:/i
const trimmedEnds = /^[\u0000-\u0020\u00a0\ufeff]+|[\u0000-\u0020\u00a0\ufeff]+$/g
function real(file) {
  try {
    return fs.realpathSync.native(file)
  } catch {
    return undefined
  }
}
// Whether something (a file, a folder, a link) has the name `file`; an error
// other than its absence counts as something.
function present(file) {
  try {
    return fs.lstatSync(file, { throwIfNoEntry: false }) !== undefined
  } catch {
    return true
  }
}
const home = path.resolve(docs)
const root = real(docs)
const lower = (text) => text.replace(/[A-Z]/g, (c) => c.toLowerCase())
// The extension of a file name in lower case: what follows its last "." but
// a leading one.
function extension(name) {
  const dot = name.lastIndexOf('.')
  return dot > 0 ? lower(name.slice(dot + 1)) : ''
}
const plainName = (name) => name !== '' && name[0] !== '.' && lower(name) !== 'node_modules'
// Whether `file` lies below `folder`, with no hidden name nor node_modules
// on the way.
function inside(file, folder) {
  const rel = path.relative(folder, file)
  return rel !== '' && !rel.startsWith('..') && !path.isAbsolute(rel) && rel.split(path.sep).every(plainName)
}
// Whether the compiler leaves the address `url` of the attribute `name` of
// a `tag` alone.
function leftAlone(tag, name, url) {
  return url === '' || external.test(url) || dataAddress.test(url) || url === '#' ||
    (url[0] === '#' && !(Object.prototype.hasOwnProperty.call(fragmentImports, tag) &&
      fragmentImports[tag].includes(name)))
}
// The path the compiler imports for an address it does not leave alone:
// that of url.parse (a leading "~" or "~/" dropped; its query kept, its
// fragment not) or, with none, its fragment, percent-decoded where that
// succeeds; '' where it imports nothing.
function compilerImport(url) {
  if (url[0] === '~') url = url.slice(url[1] === '/' ? 2 : 1)
  const parsed = parseUrl(url, false, true)
  const source = parsed.path || parsed.hash
  if (!source) return ''
  try {
    return decodeURIComponent(source)
  } catch {
    return source
  }
}
// Whether the compiler may make `url`, written in the page `page`, an
// import: the rule above.
function importable(url, page) {
  const address = url.replace(trimmedEnds, '')
  if (!root || /[\\&\u0000-\u001f\u007f]/.test(address)) return false
  const fragment = address.indexOf('#')
  const written = fragment < 0 ? address : address.slice(0, fragment)
  if (written.includes('?') || !/^(?:\/(?!\/)|\.\.?\/)/.test(written)) return false
  let file
  try {
    file = decodeURIComponent(written)
  } catch {
    return false
  }
  if (file !== compilerImport(url) || /[?#%\\:'"`\u0000-\u001f\u007f\u2028\u2029]/.test(file)) return false
  const names = file.split('/')
  let first = 1
  if (file[0] !== '/') for (first = 0; names[first] === '.' || names[first] === '..'; first++);
  const own = names.slice(first)
  if (!own.length || !own.every(plainName) || !media.has(extension(own[own.length - 1]))) return false
  let candidate = path.join(home, ...own)
  let found
  if (file[0] !== '/') {
    candidate = path.resolve(path.dirname(page), file)
    if (!inside(candidate, home) && !inside(candidate, root)) return false
    found = real(candidate)
  } else if (!(found = real(candidate))) {
    // Before the public folder, the resolver tries the path with its
    // extensions, then as a path of the file system.
    const outside = path.resolve(home, file)
    if ([candidate, outside].some((p) => present(p) || resolverExtensions.some((e) => present(p + e))))
      return false
    found = real(path.join(home, 'public', ...own))
  }
  try {
    return !!found && inside(found, root) && media.has(extension(path.basename(found))) && fs.statSync(found).isFile()
  } catch {
    return false
  }
}
// The candidates of a srcset as the compiler reads them: cut at every ",",
// each one's runs of spaces (and of the two characters "\t", "\n", "\f",
// "\r") made one space, trimmed, and cut at its spaces into an address and
// a descriptor (what follows a second space is dropped); a "data:" address
// joined to the candidate after it. Throws where the compiler throws.
function srcsetCandidates(value) {
  const candidates = value.split(',').map((s) => {
    const [url, descriptor] = s.replace(/( |\\t|\\n|\\f|\\r)+/g, ' ').trim().split(' ', 2)
    return { url, descriptor }
  })
  for (let i = 0; i < candidates.length; i++) {
    const { url } = candidates[i]
    if (dataAddress.test(url)) {
      candidates[i + 1].url = url + ',' + candidates[i + 1].url
      candidates.splice(i, 1)
    }
  }
  return candidates
}
// Whether the compiler may read the srcset `value` of the page `page`.
function srcsetImportable(value, page) {
  if (!value) return true
  let candidates
  try {
    candidates = srcsetCandidates(value)
  } catch {
    return false
  }
  const imported = (url) => url && !external.test(url) && !dataAddress.test(url)
  if (!candidates.some(({ url }) => imported(url))) return true
  return candidates.every(({ url, descriptor }) =>
    (imported(url) ? importable(url, page) : !/["'`\\&\u0000-\u001f\u007f\u2028\u2029]/.test(url)) &&
    (descriptor === undefined || /^[0-9A-Za-z.+-]+$/.test(descriptor)))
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
// The attributes of a `tag` whose address the compiler reads, the options'
// tags being `tags`.
const read = (tag, tags) => [...listed(defaults, tag), ...listed(tags, tag), ...listed(tags, '*')]
// Whether the attribute `name` of a `tag` of the page `page` may stay as
// written with the value `value`, `names` being the tag's attributes the
// compiler reads: it makes no import of it, or one the rule lets through.
function keptAmong(names, tag, name, value, page) {
  return (!names.includes(name) || leftAlone(tag, name, value) || importable(value, page)) &&
    (name !== 'srcset' || (tag !== 'img' && tag !== 'source') || srcsetImportable(value, page))
}
const kept = (tag, name, value, page, tags = {}) => keptAmong(read(tag, tags), tag, name, value, page)
function guard(page, option) {
  const tags = tagsOf(option)
  const walk = (node) => {
    if (node.type === 1 && Array.isArray(node.props) && node.props.length) {
      const names = read(node.tag, tags)
      for (let i = 0; i < node.props.length; i++) {
        const attr = node.props[i]
        if (attr.type === 6 && attr.value && !keptAmong(names, node.tag, attr.name, attr.value.content, page))
          node.props[i] = bound(attr)
      }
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
// The rule, for the tests that hold it to the copy's.
module.exports = { kept, srcsetCandidates }
)js";

}  // namespace

std::string address_guard_script(const fs::path& docs) {
    // The folder as a JSON string, which JavaScript reads as the same text.
    const std::string folder =
        nlohmann::json(platform::utf8_of(docs)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // The extensions the copy's rule knows (served_links.hpp).
    const auto list = [](const auto& extensions) {
        return nlohmann::json(std::vector<std::string>(extensions.begin(), extensions.end())).dump();
    };
    return "// Written by velmora-doc before each start of VitePress: images of the pages\n"
           "// load only media files of the site.\n'use strict'\nconst docs = " +
           folder + "\nconst media = new Set(" + list(kMediaExtensions) + ")\n" +
           "// What the build's resolver tries after a path that names nothing.\nconst resolverExtensions = " +
           list(kResolverExtensions) + "\n" + std::string(kGuardBody).substr(1);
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
