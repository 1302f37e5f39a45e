// Reads site pages as the site's own build reads them and reports what of
// their text the build would compile or keep as markup: VitePress 1.6.4's
// Markdown renderer (createMarkdownRenderer, with the site's Markdown
// options), then Vue's template parser on its HTML, as VitePress hands it to
// Vue ("<template><div>…</div></template>").
//
// Usage: node vue_oracle.mjs [--json] [--quiet] [--only KINDS] [--except KINDS] NODE_MODULES DOCS [PAGE...]
//   NODE_MODULES  a folder holding vitepress (and the Vue compilers it installs)
//   DOCS          the site's source folder; its .vitepress/config.* gives the
//                 Markdown options when there is one
//   PAGE          pages below DOCS ("wiki/a.md"); none: every ".md" below
//                 DOCS but for .vitepress and node_modules
//   --json        one JSON object per finding instead of a line
//   --quiet       print no line per finding, only the counts
//   --only KINDS  report only findings of these kinds (a comma-separated list)
//   --except KINDS  report no finding of these kinds
//
// Findings, one line each ("<page>\t<kind>\t<detail>"):
//   interpolation  a "{{ … }}" Vue evaluates (outside v-pre)
//   directive      a directive or bound attribute ("v-…", ":x", "@x", "#x")
//   component      a tag Vue resolves as a component, a slot or a template
//   element        an element a README sanitizer drops (anywhere, v-pre too),
//                  but for the few VitePress writes around code
//   attribute      an attribute that runs script or styles the page
//   address        a "javascript:", "vbscript:" or "data:" address
//   block          a <script> or <style> block the build takes out of the page
//   include        a file the build would put into the page
//   params         the parameters of a dynamic route
//   asset          an address Vue's asset-URL transform turns into an import
//                  (v-pre or not), so that the build reads a file into the
//                  page or runs it: "src"/"srcset" of img and source, "src"
//                  and "poster" of video, "href"/"xlink:href" of image and
//                  use, starting with ".", "~", "@" (or "#" on img, video
//                  and source); and any other address but one of another
//                  site or a "data:" one (a build imports absolute
//                  addresses too), unless it names a media file of the site
//                  as the compiler reads it (decoded, no query, below the
//                  docs folder or its public folder by its real path); a
//                  srcset the transform throws on, or of which it would
//                  write a quote or backslash into the page's code
//   title          the page's title as VitePress infers it (front matter
//                  "title" read by markdown-it, else the first h1) would
//                  carry markup (HTML, a link, an image) into the head, or
//                  the front matter holds a key VitePress turns into markup
//                  of the head or layout ("head", "titleTemplate", "hero",
//                  "features", a layout naming a component)
//   search         a section id the local search takes twice (the first
//                  href="#…" of a heading): MiniSearch stops the build on it
// Pages Vue cannot parse, and pages VitePress's renderer stops on, fall back
// to plain text at the build: they are counted and listed as "unparsable",
// and are no finding.
// The last line gives the counts. Exit status: 0 without findings, 1 with
// some, 2 on bad usage.
import fs from 'node:fs'
import path from 'node:path'
import { createRequire } from 'node:module'
import { parse as parseUrl, pathToFileURL } from 'node:url'

const args = process.argv.slice(2)
let json = false
let quiet = false
let only = null
let except = new Set()
while (args[0]?.startsWith('--')) {
  const flag = args.shift()
  if (flag === '--json') json = true
  else if (flag === '--quiet') quiet = true
  else if (flag === '--only' && args.length) only = new Set(args.shift().split(','))
  else if (flag === '--except' && args.length) except = new Set(args.shift().split(','))
  else usage()
}
const [nodeModules, docsArg, ...pageArgs] = args
if (!nodeModules || !docsArg) usage()

function usage() {
  process.stderr.write('usage: node vue_oracle.mjs [--json] [--quiet] [--only KINDS] [--except KINDS] NODE_MODULES DOCS [PAGE...]\n')
  process.exit(2)
}

const docs = path.resolve(docsArg)
const modules = path.resolve(nodeModules)
const require = createRequire(path.join(modules, 'vitepress', 'package.json'))
const vitepress = await import(pathToFileURL(require.resolve('vitepress')).href)
const vitepressRequire = createRequire(require.resolve('vitepress'))
const compilerDom = vitepressRequire('@vue/compiler-dom')

// The site's Markdown options and Vue compiler options, as its build reads them.
// (The local search is judged whatever the configuration says: the site's
// own configuration turns it on.)
let markdownOptions = {}
let base = '/'
let isCustomElement = () => false
const hasConfig = ['config.mts', 'config.ts', 'config.mjs', 'config.js'].some((name) =>
  fs.existsSync(path.join(docs, '.vitepress', name))
)
if (hasConfig) {
  const config = await vitepress.resolveConfig(docs, 'build', 'production')
  markdownOptions = config.markdown ?? {}
  base = config.site?.base ?? '/'
  isCustomElement = config.vue?.template?.compilerOptions?.isCustomElement ?? isCustomElement
}
const silent = { info() {}, warn() {}, warnOnce() {}, error() {}, clearScreen() {}, hasWarned: false, hasErrorLogged: () => false }
const md = await vitepress.createMarkdownRenderer(docs, markdownOptions, base, silent)

function listPages(folder, rel, out) {
  const entries = fs.readdirSync(folder, { withFileTypes: true }).sort((a, b) => Buffer.compare(Buffer.from(a.name), Buffer.from(b.name)))
  for (const entry of entries) {
    const relative = rel ? `${rel}/${entry.name}` : entry.name
    if (entry.isDirectory()) {
      if (!rel && (entry.name === '.vitepress' || entry.name === 'node_modules')) continue
      if (entry.name === 'node_modules') continue
      listPages(path.join(folder, entry.name), relative, out)
    } else if (entry.isFile() && entry.name.endsWith('.md')) {
      out.push(relative)
    }
  }
  return out
}
const pages = pageArgs.length ? pageArgs : listPages(docs, '', [])

// The elements a sanitizer of user-written Markdown keeps (html-pipeline's
// list for READMEs), and those VitePress itself writes around code: a code
// block's copy button, a code group's radio inputs and labels.
const ALLOWED = new Set(['h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'br', 'b', 'i', 'strong', 'em', 'a', 'pre', 'code',
  'img', 'tt', 'div', 'ins', 'del', 'sup', 'sub', 'p', 'ol', 'ul', 'table', 'thead', 'tbody', 'tfoot', 'blockquote',
  'dl', 'dt', 'dd', 'kbd', 'q', 'samp', 'var', 'hr', 'ruby', 'rt', 'rp', 'li', 'tr', 'td', 'th', 's', 'strike',
  'summary', 'details', 'caption', 'figure', 'figcaption', 'abbr', 'bdo', 'cite', 'dfn', 'mark', 'small', 'span',
  'time', 'wbr'])
const VITEPRESS_ELEMENTS = new Set(['button', 'input', 'label'])
const URL_ATTRIBUTES = new Set(['href', 'src', 'srcset', 'action', 'formaction', 'poster', 'data', 'cite',
  'background', 'longdesc', 'xlink:href', 'ping', 'codebase', 'manifest', 'lowsrc', 'dynsrc', 'usemap'])
const RUNNING_ATTRIBUTES = new Set(['srcdoc', 'formaction', 'xmlns'])
// The custom properties Shiki writes on the spans of a highlighted block.
const SHIKI_STYLE = /^(\s*--shiki-[\w-]+:\s*[#\w(),.\s%-]+;?)*\s*$/
// The alignment markdown-it writes on the cells of a table's aligned columns
// (a table written in Markdown: "| :-: |").
const CELL_ALIGNMENT = /^text-align:(left|center|right)$/

function decodeAttribute(value) {
  return value.replace(/&(#x[0-9a-f]+|#\d+|[a-z]+);?/gi, (all, name) => {
    if (name[0] === '#') {
      const code = name[1] === 'x' || name[1] === 'X' ? parseInt(name.slice(2), 16) : parseInt(name.slice(1), 10)
      return Number.isFinite(code) && code <= 0x10ffff ? String.fromCodePoint(code) : all
    }
    const named = { colon: ':', tab: '\t', newline: '\n', amp: '&', lt: '<', gt: '>', quot: '"', apos: "'" }
    return named[name.toLowerCase()] ?? all
  })
}

function runsScript(address) {
  // Browsers drop ASCII control and white space before and inside a scheme.
  const scheme = decodeAttribute(address).replace(/[\u0000-\u0020\u007f]/g, '').toLowerCase()
  return /^(javascript|vbscript|data):/.test(scheme)
}

// What @vue/compiler-sfc's asset-URL transforms (its defaults, which
// VitePress keeps) turn into an import: the attributes by tag (matched as
// the compiler matches them, case and all), and the addresses it takes as
// relative.
const ASSET_ATTRIBUTES = { img: ['src'], video: ['src', 'poster'], source: ['src'], image: ['xlink:href', 'href'],
  use: ['xlink:href', 'href'] }
const HASH_IMPORT_ATTRIBUTES = { img: ['src'], video: ['src', 'poster'], source: ['src'] }
const EXTERNAL_ADDRESS = /^(?:https?:)?\/\//
const DATA_ADDRESS = /^\s*data:/i
const MEDIA = new Set(['apng', 'avif', 'bmp', 'cur', 'gif', 'ico', 'jfif', 'jpeg', 'jpg', 'pjp', 'pjpeg', 'png', 'svg',
  'tif', 'tiff', 'webp', 'aac', 'flac', 'm4a', 'mov', 'mp3', 'mp4', 'oga', 'ogg', 'ogv', 'opus', 'wav', 'webm', 'pdf'])
const realDocs = fs.realpathSync(docs)
// Whether an absolute address names a media file of the site as the
// compiler reads it: the path url.parse gives, decoded, with no query left,
// whose file (below the docs folder, else below its public folder) is a
// regular file of a media type below the docs folder by its real path,
// with no hidden name nor node_modules on the way.
function namesSiteMedia(address) {
  let file = parseUrl(address, false, true).path
  if (!file) return false
  try {
    file = decodeURIComponent(file)
  } catch {}
  // (A quote or backslash would end the string the compiler imports it by.)
  if (file[0] !== '/' || file[1] === '/' || /[?#\0'"`\\\n\r]/.test(file)) return false
  for (const base of [docs, path.join(docs, 'public')]) {
    const candidate = path.join(base, file)
    if (!fs.existsSync(candidate) && base === docs) continue
    try {
      const found = fs.realpathSync(candidate)
      const rel = path.relative(realDocs, found)
      return fs.statSync(found).isFile() && MEDIA.has(path.extname(found).slice(1).toLowerCase()) &&
        !rel.startsWith('..') && !path.isAbsolute(rel) &&
        rel.split(path.sep).every((name) => name && name[0] !== '.' && name.toLowerCase() !== 'node_modules')
    } catch {
      return false
    }
  }
  return false
}
function importedAddress(tag, name, address) {
  if (!address || EXTERNAL_ADDRESS.test(address) || DATA_ADDRESS.test(address) || address === '#') return false
  if (address[0] === '#') return HASH_IMPORT_ATTRIBUTES[tag]?.includes(name) ?? false
  if (address[0] === '.' || address[0] === '~' || address[0] === '@') return true
  return !namesSiteMedia(address)
}
// What of a srcset the transform imports or writes into the page's code as
// it stands: candidates split as it splits them (spaces, and the two
// characters "\t" and the like, are the only separators; a "data:" address
// holds commas of its own); a throw where it throws.
function srcsetFinding(address) {
  const candidates = address.split(',').map((s) => {
    const [url, descriptor] = s.replace(/( |\\t|\\n|\\f|\\r)+/g, ' ').trim().split(' ', 2)
    return { url, descriptor }
  })
  for (let i = 0; i < candidates.length; i++) {
    if (!DATA_ADDRESS.test(candidates[i].url)) continue
    if (i + 1 === candidates.length) return 'the transform throws on it'
    candidates[i + 1].url = candidates[i].url + ',' + candidates[i + 1].url
    candidates.splice(i, 1)
  }
  const imported = candidates.filter(({ url }) => url && !EXTERNAL_ADDRESS.test(url) && !DATA_ADDRESS.test(url))
  if (!imported.length) return ''
  if (imported.some(({ url }) => importedAddress('img', 'src', url) || url[0] === '#')) return 'an import'
  if (candidates.some(({ url, descriptor }) => /["'\\\n\r]/.test(url + (descriptor ?? ''))))
    return 'text written into the code'
  return ''
}
function checkAssetUrls(element, add) {
  for (const prop of element.props) {
    if (prop.type !== 6 || !prop.value) continue
    const address = prop.value.content
    if (ASSET_ATTRIBUTES[element.tag]?.includes(prop.name) && importedAddress(element.tag, prop.name, address)) {
      add('asset', `<${element.tag} ${prop.loc.source}>`)
    } else if (prop.name === 'srcset' && (element.tag === 'img' || element.tag === 'source') && address) {
      const finding = srcsetFinding(address)
      if (finding) add('asset', `<${element.tag} ${prop.loc.source}> (${finding})`)
    }
  }
}

// The page's title as VitePress infers it (its head, the browser's tab, the
// search results): the front matter's "title" read by markdown-it as one
// line, else the text of the first h1 (attributes applied), both as
// resolveTitleFromToken takes them: text, emoji and inline code; HTML,
// links and images are dropped. The title must hold no such markup: a
// front matter title that markdown-it reads as HTML, a link or an image
// carries it to the head (and loses it from the text the reader sees). Nor
// may the front matter hold a key VitePress turns into markup of the head
// or of the page's layout ("head", "titleTemplate"; a home page's "hero"
// and "features", written with v-html; a layout naming a component).
const HEAD_KEYS = ['head', 'titleTemplate', 'hero', 'features']
const LAYOUTS = new Set(['doc', 'home', 'page'])
const TITLE_MARKUP = new Set(['html_inline', 'image', 'link_open'])
function checkTitle(env, add) {
  const frontmatter = env.frontmatter ?? {}
  for (const key of HEAD_KEYS) if (key in frontmatter) add('title', `${key}: ${JSON.stringify(frontmatter[key])}`)
  if ('layout' in frontmatter && !LAYOUTS.has(frontmatter.layout))
    add('title', `layout: ${JSON.stringify(frontmatter.layout)}`)
  if (typeof frontmatter.title !== 'string') return
  const token = md.parseInline(frontmatter.title, {})[0]
  const markup = (token?.children ?? []).filter((t) => TITLE_MARKUP.has(t.type))
  if (markup.length) {
    const title = (token.children ?? []).filter((t) => ['text', 'emoji', 'code_inline'].includes(t.type) &&
      !t.meta?.isPermalinkSymbol).map((t) => t.content).join('').trim()
    add('title', `title: ${JSON.stringify(frontmatter.title)} (${markup.map((t) => t.type).join(', ')}; ` +
      `título inferido: ${JSON.stringify(title)})`)
  }
}

// The local search splits the rendered page as VitePress 1.6.4's plugin
// does: at each heading holding a link, the section's id being the first
// href="#…" in it; a section without title or text is left out. MiniSearch
// refuses an id given twice, which stops the build. A page whose front
// matter says "search: false" is not indexed.
const SEARCH_HEADING = /<h(\d*).*?>(.*?<a.*? href="#.*?".*?>.*?<\/a>)<\/h\1>/gi
const SEARCH_HEADING_CONTENT = /(.*?)<a.*? href="#(.*?)".*?>.*?<\/a>/i
function checkSearchSections(html, add) {
  const parts = html.split(SEARCH_HEADING)
  parts.shift()
  const seen = new Set()
  for (let i = 0; i < parts.length; i += 3) {
    const heading = SEARCH_HEADING_CONTENT.exec(parts[i + 1])
    const title = (heading?.[1] ?? '').replace(/<[^>]*>/g, '').trim()
    const anchor = heading?.[2] ?? ''
    if (!title || !parts[i + 2]) continue
    if (seen.has(anchor)) add('search', `#${anchor}: ${parts[i + 1]}`)
    seen.add(anchor)
  }
}

function checkPage(page) {
  const findings = []
  const add = (kind, detail) => {
    if ((!only || only.has(kind)) && !except.has(kind)) findings.push({ page, kind, detail: String(detail).slice(0, 200) })
  }
  let src = fs.readFileSync(path.join(docs, page), 'utf8')
  // What the build does before it renders a page.
  if (/^__VP_PARAMS_START([^]+?)__VP_PARAMS_END__/.test(src)) add('params', src.slice(0, 80))
  src = src.replace(/^__VP_PARAMS_START([^]+?)__VP_PARAMS_END__/, '')
  for (const m of src.matchAll(/<!--\s*@include:\s*(.*?)\s*-->/g)) if (m[1].length) add('include', m[0])
  const env = { path: path.join(docs, page), relativePath: page, cleanUrls: false, includes: [], realPath: path.join(docs, page) }
  let html
  try {
    html = md.render(src, env)
  } catch (error) {
    // The build stops on such a page as on one Vue cannot parse, and the
    // page is published as plain text.
    return { findings, unparsable: `the renderer failed: ${error.message}` }
  }
  for (const file of env.includes ?? []) add('include', file)
  checkTitle(env, add)
  const blocks = env.sfcBlocks ?? {}
  for (const block of [...(blocks.scripts ?? []), ...(blocks.styles ?? []), ...(blocks.customBlocks ?? [])])
    add('block', block.content)

  const errors = []
  let ast
  try {
    ast = compilerDom.parse(`<div>${html}</div>`, { onError: (e) => errors.push(e), isCustomElement })
  } catch (error) {
    errors.push(error)
  }
  if (errors.length || !ast) return { findings, unparsable: errors[0]?.message ?? 'parse failed' }
  // (A page the build publishes as plain text has sections of its own.)
  if (env.frontmatter?.search !== false) checkSearchSections(html, add)
  const walk = (node) => {
    for (const child of node.children ?? []) {
      if (child.type === 5) add('interpolation', child.loc.source)
      if (child.type === 1) {
        const tag = child.tag.toLowerCase()
        if (child.tagType === 1 || child.tagType === 2 || (child.tagType === 3 && child.props.length))
          add('component', `<${child.tag}>`)
        if (!ALLOWED.has(tag) && !VITEPRESS_ELEMENTS.has(tag)) add('element', `<${child.tag}>`)
        checkAssetUrls(child, add)
        for (const prop of child.props) {
          if (prop.type === 7) {
            // v-pre itself compiles nothing.
            if (prop.name !== 'pre') add('directive', prop.loc.source)
            continue
          }
          const name = prop.name.toLowerCase()
          const value = prop.value?.content ?? ''
          if (name.startsWith('on') || RUNNING_ATTRIBUTES.has(name)) add('attribute', prop.loc.source)
          else if (name === 'style' && !(SHIKI_STYLE.test(value) && tag === 'span') &&
            !(CELL_ALIGNMENT.test(value) && (tag === 'th' || tag === 'td')))
            add('attribute', prop.loc.source)
          if (URL_ATTRIBUTES.has(name) || name === 'content') {
            const addresses = name === 'srcset' ? value.split(',').map((s) => s.trim().split(/\s+/)[0]) : [value]
            if (name === 'content' ? /url\s*=\s*(javascript|vbscript|data):/i.test(decodeAttribute(value)) : addresses.some(runsScript))
              add('address', prop.loc.source)
          }
        }
      }
      walk(child)
    }
  }
  walk(ast)
  return { findings, unparsable: false }
}

let findingCount = 0
let unparsable = 0
for (const page of pages) {
  const result = checkPage(page)
  if (result.unparsable) {
    unparsable++
    if (!quiet) process.stdout.write(json ? JSON.stringify({ page, kind: 'unparsable', detail: String(result.unparsable) }) + '\n' : `${page}\tunparsable\t${result.unparsable}\n`)
  }
  for (const f of result.findings) {
    findingCount++
    if (!quiet) process.stdout.write(json ? JSON.stringify(f) + '\n' : `${f.page}\t${f.kind}\t${f.detail.replace(/\s+/g, ' ')}\n`)
  }
}
process.stdout.write(`vue-oracle: ${pages.length} pages, ${findingCount} findings, ${unparsable} unparsable\n`)
process.exit(findingCount ? 1 : 0)
