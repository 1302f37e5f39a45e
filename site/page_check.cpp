#include "site/page_check.hpp"

#include <nlohmann/json.hpp>

#include "platform/error.hpp"
#include "platform/fs.hpp"
#include "platform/path_text.hpp"
#include "platform/process.hpp"
#include "project/generated_file.hpp"
#include "site/address_guard.hpp"
#include "util/folder_listing.hpp"
#include "util/hash.hpp"
#include "util/site_pages.hpp"
#include "util/text_escape.hpp"
#include "util/utf8_text.hpp"

namespace zorv::site {

namespace fs = std::filesystem;

namespace {

// The check, an ES module run with `node -e`: its arguments are the VitePress
// package folder and the docs folder; standard input names the pages it
// reads, each ended by a NUL. For each page that would fail the build it prints one
// JSON line {"page", "reason", "alone", "named"}, `alone` false when the
// verdict also depends on other files (a dead link, a missing file the page
// imports), `named` true when the build cannot write the page's files for
// their names; the dead-link test and the list of asset extensions are
// VitePress's own.
constexpr std::string_view kCheckScript = R"js(
import fs from 'node:fs'
import path from 'node:path'
import { createRequire } from 'node:module'
import { pathToFileURL } from 'node:url'

const [packageDir, docsDir] = process.argv.slice(1)
const wanted = new Set(fs.readFileSync(0, 'utf8').split('\0').filter((p) => p !== ''))
const require = createRequire(path.join(packageDir, 'package.json'))
const vitepress = await import(pathToFileURL(require.resolve('vitepress')).href)
const sfc = require(require.resolve('vue/compiler-sfc'))
const vue = require(require.resolve('vue'))
const { renderToString } = require(require.resolve('vue/server-renderer'))
const config = await vitepress.resolveConfig(docsDir, 'build', 'production')
const md = await vitepress.createMarkdownRenderer(config.srcDir, config.markdown, config.site.base, config.logger)
const pages = new Set(config.pages.map((p) => p.replace(/\\/g, '/').replace(/\.md$/, '')))
const knownAssets = new Set(('3g2,3gp,aac,ai,apng,au,avif,bin,bmp,cer,class,conf,crl,css,csv,dll,doc,eps,epub,exe,gif,gz,' +
  'ics,ief,jar,jpe,jpeg,jpg,js,json,jsonld,m4a,man,mid,midi,mjs,mov,mp2,mp3,mp4,mpe,mpeg,mpg,mpp,oga,ogg,ogv,ogx,opus,' +
  'otf,p10,p7c,p7m,p7s,pdf,png,ps,qt,roff,rtf,rtx,ser,svg,t,tif,tiff,tr,ts,tsv,ttf,txt,vtt,wav,weba,webm,webp,woff,' +
  'woff2,xhtml,xml,yaml,yml,zip').split(','))
const ignored = config.ignoreDeadLinks ?? config.userConfig?.ignoreDeadLinks
function ignoredLink(url) {
  if (!ignored) return false
  if (ignored === true) return true
  if (ignored === 'localhostLinks') return url.replace(/^(?:[a-z]+:|\/\/)/i, '').startsWith('//localhost')
  return ignored.some((i) => typeof i === 'string' ? url === i : i instanceof RegExp ? i.test(url) :
    typeof i === 'function' ? i(url) : false)
}
function fault(page, reason, alone = true, named = false) {
  process.stdout.write(JSON.stringify({ page, reason: String(reason).split('\n')[0], alone, named }) + '\n')
}
// The names of the files the build writes for a page, each made in a
// scratch folder of the site's cache (on the docs folder's file system):
// the page's module ("wiki_a.md", with VitePress's own file-name rule) with
// its content hash and ".lean.js" among the assets, the server's module,
// and the page's HTML file.
const unsafeName = /[\u0000-\u001F"#$&*+,:;<=>?[\]^`{|}\u007F]/g
function moduleName(name) {
  const drive = /^[a-z]:/i.exec(name)?.[0] ?? ''
  return drive + name.slice(drive.length).replace(unsafeName, '_').replace(/(^|\/)_+(?=[^/]*$)/, '$1')
}
let scratch
function checkNames(page) {
  const served = config.rewrites?.map?.[page] || page
  const module = moduleName(served.replace(/\//g, '_'))
  if (!scratch) {
    fs.mkdirSync(config.cacheDir, { recursive: true })
    scratch = fs.mkdtempSync(path.join(config.cacheDir, 'velmora-doc-'))
  }
  const names = [[`${module}.00000000.lean.js`, `assets/${module}.[hash].lean.js`], [`${module}.js`, `.temp/${module}.js`],
    [path.basename(served).replace(/\.md$/, '.html'), served.replace(/\.md$/, '.html')]]
  for (const [name, shown] of names) {
    const file = path.join(scratch, name)
    try {
      fs.writeFileSync(file, '')
      fs.rmSync(file)
    } catch (e) {
      return `${e.code ?? e.message}: ${shown}`
    }
  }
}
async function check(page, index) {
  const file = path.join(config.srcDir, page)
  const named = checkNames(page)
  if (named) return fault(page, named, true, true)
  // The text as the build reads it: without a byte order mark, and without
  // the parameters of a dynamic route it cuts from the start (read as JSON).
  let src = fs.readFileSync(file, 'utf8').replace(/^\uFEFF/, '')
  let params
  src = src.replace(/^__VP_PARAMS_START([^]+?)__VP_PARAMS_END__/, (_, text) => {
    params = JSON.parse(text)
    return ''
  })
  const env = { path: file, relativePath: page, cleanUrls: config.cleanUrls, includes: [], realPath: file,
    localeIndex: 'root' }
  const html = md.render(src, env)
  const dir = path.dirname(file)
  for (let url of env.links ?? []) {
    const written = url
    const { pathname } = new URL(url, 'http://a.com')
    const ext = pathname.split('.').pop()
    if (ext != null && knownAssets.has(ext.toLowerCase())) continue
    url = url.replace(/[?#].*$/, '').replace(/\.(html|md)$/, '')
    if (url.endsWith('/')) url += 'index'
    const resolved = decodeURIComponent((url.startsWith('/') ? url.slice(1) :
      path.relative(config.srcDir, path.resolve(dir, url))).replace(/\\/g, '/'))
    if (!pages.has(resolved) && !fs.existsSync(path.resolve(config.srcDir, 'public', `${resolved}.html`)) &&
        !ignoredLink(url)) return fault(page, `enlace roto: ${written}`, false)
  }
  const blocks = env.sfcBlocks
  const vueSrc = [...(blocks?.scripts.map((b) => b.content) ?? []), `<template><div>${html}</div></template>`,
    ...(blocks?.styles.map((b) => b.content) ?? []), ...(blocks?.customBlocks.map((b) => b.content) ?? [])].join('\n')
  const { descriptor, errors } = sfc.parse(vueSrc, { filename: file })
  if (errors.length) return fault(page, errors[0].message ?? errors[0])
  const id = 'p' + index
  if (descriptor.script || descriptor.scriptSetup) sfc.compileScript(descriptor, { id })
  const compilerOptions = config.vue?.template?.compilerOptions
  for (const ssr of [false, true]) {
    const result = sfc.compileTemplate({ source: descriptor.template.content, filename: file, id, ssr,
      ssrCssVars: [], compilerOptions })
    if (result.errors.length) return fault(page, result.errors[0].message ?? result.errors[0])
    for (const [, , target] of result.code.matchAll(/^import [\w$]+ from (["'])(.+?)\1$/gm)) {
      if (!target.startsWith('.')) continue
      const asset = path.resolve(dir, decodeURIComponent(target.replace(/[?#].*$/, '')))
      if (!fs.existsSync(asset)) return fault(page, `no existe ${target}`, false)
    }
  }
  // The page rendered on the server as the build renders it, with the
  // globals VitePress gives every page: an error there leaves the built page
  // empty. A page with a script of its own needs the site's bundle to run
  // and is left to the build.
  if (descriptor.script || descriptor.scriptSetup) return
  // <Content> shows the page being rendered, as VitePress's own does: a page
  // holding it (an element with is="vue:Content") holds itself without end.
  const component = { template: descriptor.template.content }
  const app = vue.createSSRApp(component)
  Object.assign(app.config.compilerOptions, compilerOptions ?? {})
  app.config.globalProperties.$frontmatter = env.frontmatter ?? {}
  app.config.globalProperties.$params = params ?? {}
  app.config.warnHandler = () => {}
  app.component('Content', { render: () => vue.h(component) })
  app.component('ClientOnly', { render: () => null })
  await renderToString(app)
}
try {
  for (const [index, page] of config.pages.map((p) => p.replace(/\\/g, '/')).entries()) {
    if (!wanted.has(page)) continue
    try {
      await check(page, index)
    } catch (e) {
      fault(page, e?.message ?? e)
    }
  }
} finally {
  if (scratch) fs.rmSync(scratch, { recursive: true, force: true })
}
)js";

}  // namespace

std::vector<PageFault> find_failing_pages(const project::Project& project, const fs::path& package_dir,
                                          const std::vector<std::string>& pages) {
    if (pages.empty()) return {};
    platform::ProcessOptions options;
    options.program = "node";
    // The pages' templates compiled as the build compiles them: with the
    // guard of their addresses.
    options.args = {"--require",
                    platform::utf8_of(write_address_guard(project)),
                    "--input-type=module",
                    "-e",
                    std::string(kCheckScript),
                    platform::utf8_of(package_dir),
                    platform::utf8_of(project::docs_path(project))};
    options.cwd = project.root;
    // The pages on standard input: a command line has room for few of them
    // on Windows, and a name may hold any character but NUL.
    options.stdin_mode = platform::StdinMode::Pipe;
    for (const auto& page : pages) {
        options.stdin_data += page;
        options.stdin_data.push_back('\0');
    }
    options.stdout_mode = platform::OutputMode::Capture;
    options.stderr_mode = platform::OutputMode::Capture;
    options.forward_signals = true;
    options.kill_group_on_exit = true;
    platform::ProcessResult result;
    try {
        result = platform::run_process(options);
    } catch (const platform::SpawnError& e) {
        throw platform::Error(std::vector<std::string>{"no se pudo ejecutar node", e.message()});
    }
    if (result.exit_code.value_or(-1) != 0) {
        const std::string detail(util::trim_unicode_ws(util::utf8_lossy(result.stderr_bytes)));
        std::vector<std::string> chain{"no se pudieron revisar las páginas del sitio"};
        if (!detail.empty()) chain.push_back(util::escape_control_chars(detail.substr(0, detail.find('\n'))));
        throw platform::Error(chain);
    }
    std::vector<PageFault> faults;
    const std::string out = util::utf8_lossy(result.stdout_bytes);
    std::string_view rest = out;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        const nlohmann::json value = nlohmann::json::parse(line, nullptr, false);
        if (!value.is_object() || !value.contains("page") || !value["page"].is_string()) continue;
        PageFault fault{value["page"].get<std::string>(), {}};
        if (value.contains("reason") && value["reason"].is_string()) fault.reason = value["reason"].get<std::string>();
        if (value.contains("alone") && value["alone"].is_boolean()) fault.alone = value["alone"].get<bool>();
        if (value.contains("named") && value["named"].is_boolean()) fault.named = value["named"].get<bool>();
        faults.push_back(std::move(fault));
    }
    return faults;
}

namespace {

// The longest file name the file systems take, in bytes, and what the
// build adds to a page's module name for the longest name of the files it
// writes for the page: "." with 8 characters of its hash, and ".lean.js".
constexpr std::size_t kLongestFileName = 255;
constexpr std::size_t kBuildAssetTail = 17;

// The pages of the docs folder VitePress reads (util::site_build_passes_over:
// not below "node_modules", "dist" or a name starting with "."; nor links) for which `refused`,
// given the page's path below the docs folder ("/" between names), says
// yes; relative to the project root, "/" between names, in the order of
// the folders' listing.
template <class Refused>
std::vector<std::string> docs_pages_where(const project::Project& project, Refused refused) {
    const fs::path docs = project::docs_path(project);
    std::vector<fs::path> files;
    util::walk_markdown_files(docs, files);
    std::vector<std::string> pages;
    for (const auto& file : files) {
        // Written by hand: the usual way of naming a file in a message takes
        // a backslash for a separator.
        std::string shown = project::project_rel_path(project, docs);
        if (shown == ".") shown.clear();
        std::string page;
        for (const auto& part : file.lexically_relative(docs)) {
            const std::string name = platform::utf8_of(part);
            if (!page.empty()) page += '/';
            page += name;
        }
        if (!util::site_build_passes_over(page) && refused(page))
            pages.push_back(shown.empty() ? page : shown + "/" + page);
    }
    return pages;
}

}  // namespace

std::vector<std::string> pages_named_unbuildable(const project::Project& project) {
    return docs_pages_where(project, [](const std::string& page) { return page.find('\\') != std::string::npos; });
}

std::vector<std::string> pages_named_too_long(const project::Project& project) {
    return docs_pages_where(project, [](const std::string& page) {
        // The module name: "/" and the characters VitePress keeps out of
        // file names made "_" one for one, the "_"s opening it dropped.
        const std::size_t opening = std::min(page.find_first_not_of("_/"), page.size());
        return page.size() - opening + kBuildAssetTail > kLongestFileName;
    });
}

namespace {

// The form of the verdicts file; a file of another form is not read.
constexpr int kVerdictsForm = 1;

// The configuration files VitePress looks for in the site's `.vitepress`.
constexpr std::string_view kConfigNames[] = {"config.js", "config.mjs", "config.ts", "config.mts"};

}  // namespace

fs::path page_verdicts_path(const project::Project& project) {
    return project::docs_path(project) / ".vitepress" / "cache" / "velmora-doc-paginas.json";
}

std::string page_verdicts_context(const project::Project& project, const fs::path& package_dir,
                                  const std::optional<std::string>& version) {
    // Every part with its length first, so that no two contexts read alike.
    std::string text;
    auto add = [&](std::string_view part) {
        text += std::to_string(part.size());
        text += ':';
        text += part;
    };
    // The hash of a file's text, "-" when there is none; an unreadable file
    // makes a context of its own, never one stored.
    auto add_file = [&](const fs::path& file) {
        std::optional<std::string> content;
        try {
            content = platform::read_file_if_exists(file);
        } catch (const platform::IoError&) {
            content = "\x01unreadable";
        }
        add(content ? util::hash_bytes(*content) : "-");
    };
    add(platform::utf8_of(package_dir));
    add(version.value_or(""));
    // What npm installed beside VitePress (Vue and markdown-it among them),
    // with their versions.
    add_file(package_dir.parent_path() / ".package-lock.json");
    const fs::path config_dir = project::docs_path(project) / ".vitepress";
    for (std::string_view name : kConfigNames) {
        add(name);
        add_file(config_dir / platform::path_from_utf8(name));
    }
    return util::hash_bytes(text);
}

PageVerdicts load_page_verdicts(const project::Project& project, const std::string& context) {
    PageVerdicts verdicts;
    verdicts.context = context;
    std::optional<std::string> text;
    try {
        text = platform::read_file_if_exists(page_verdicts_path(project));
    } catch (const platform::IoError&) {
        return verdicts;
    }
    if (!text) return verdicts;
    const nlohmann::json value = nlohmann::json::parse(*text, nullptr, false);
    if (!value.is_object()) return verdicts;
    const auto form = value.find("form");
    const auto stored = value.find("context");
    if (form == value.end() || *form != kVerdictsForm || stored == value.end() || *stored != context) return verdicts;
    if (const auto passed = value.find("passed"); passed != value.end() && passed->is_object()) {
        for (const auto& [page, hash] : passed->items()) {
            if (hash.is_string()) verdicts.passed.emplace(page, hash.get<std::string>());
        }
    }
    if (const auto failed = value.find("failed"); failed != value.end() && failed->is_object()) {
        for (const auto& [page, entry] : failed->items()) {
            if (!entry.is_object()) continue;
            const auto hash = entry.find("hash");
            const auto reason = entry.find("reason");
            const auto alone = entry.find("alone");
            if (hash == entry.end() || !hash->is_string() || reason == entry.end() || !reason->is_string() ||
                alone == entry.end() || !alone->is_boolean()) {
                continue;
            }
            verdicts.failed.emplace(
                page, PageVerdicts::Failed{hash->get<std::string>(), reason->get<std::string>(), alone->get<bool>()});
        }
    }
    return verdicts;
}

void save_page_verdicts(const project::Project& project, const PageVerdicts& verdicts) {
    nlohmann::ordered_json value;
    value["form"] = kVerdictsForm;
    value["context"] = verdicts.context;
    nlohmann::ordered_json passed = nlohmann::ordered_json::object();
    for (const auto& [page, hash] : verdicts.passed) passed[page] = hash;
    value["passed"] = std::move(passed);
    nlohmann::ordered_json failed = nlohmann::ordered_json::object();
    for (const auto& [page, entry] : verdicts.failed) {
        failed[page] = {{"hash", entry.hash}, {"reason", entry.reason}, {"alone", entry.alone}};
    }
    value["failed"] = std::move(failed);
    // Page names and reasons are UTF-8 as far as they come from the notes;
    // anything else is replaced rather than refused.
    std::string text = value.dump(1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    text.push_back('\n');
    project::write_generated_file(project.root, page_verdicts_path(project), text);
}

std::string plain_text_page(std::string_view text) {
    std::string out = "<pre v-pre>\n";
    out.reserve(text.size() + 32);
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '\r': break;
            default: out += c;
        }
    }
    if (!out.ends_with('\n')) out += '\n';
    out += "</pre>\n";
    return out;
}

}  // namespace zorv::site
