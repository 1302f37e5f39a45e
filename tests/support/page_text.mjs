// The judge of the text a reader sees on the pages the site copies: for each
// note (and each spec, where the project has its OpenSpec folder), the text
// of its page must equal the text VitePress's own Markdown renderer shows for
// the note as written, block by block and in order (headings, paragraphs,
// list items apart from their nested blocks, table cells, code blocks, the
// blocks of quotes, alerts and containers), words in order.
//
// Usage: node page_text.mjs [OPTIONS] NODE_MODULES KNOWLEDGE DOCS [DETAILS]
//   NODE_MODULES  a folder holding vitepress 1.6.4 (its createMarkdownRenderer
//                 with its default options renders both the notes and, where
//                 no page was built, the copied pages: alerts, containers,
//                 code groups, emoji and "[!code]" notations alike)
//   KNOWLEDGE     the notes (knowledge/)
//   DOCS          the site's docs folder: the copied pages in DOCS/wiki and
//                 DOCS/specs, the built ones in DOCS/.vitepress/dist
//   DETAILS       where to write the per-page lines (default: standard output)
//   --specs DIR   the specs (openspec/specs: DIR/NAME/spec.md is the page
//                 DOCS/specs/NAME.md); default: KNOWLEDGE/../openspec/specs
//   --rendered    judge VitePress's rendering of the copied pages even where
//                 a built page exists
//   --both        judge each page both ways, VitePress's rendering of the
//                 copied page and the built page, reading each note once
//   --known-faults FILE  faults counted apart instead of failing: a line
//                 "SHAPE" for every fault of that shape, "SHAPE PATTERN" for
//                 those whose texts (the page's or markdown-it's) the
//                 regular expression finds ("#" comments)
//   --plain-is-fault     a note published as plain text fails the run
//   --json        one JSON object per page, then one of the counts (each for
//                 every way the pages were judged)
//   --shown       print each page's blocks as shown ("  shown: ...", a
//                 line break of a block's text written "\n")
//
// The shown text is the built page's content (its .vp-doc element) where
// the site was built, else VitePress's rendering of the copied page; what
// VitePress adds around the Markdown (header anchors, copy buttons, language
// labels, line numbers) is no text of the page. A built page is also held
// to load every image it shows (no address of the site that its build left
// without a file) and to lead every link of its own site somewhere.
//
// The note is read as VitePress reads it (snippets left as text: they would
// read a file) and as markdown-it reads it where the two differ (VitePress
// replaces markdown-it's readers of HTML with its own, and keeps character
// references as written where markdown-it decodes them; an emoji may show
// as its shortcode; Vue's compiler, which builds every page VitePress
// writes, drops a text of white space alone, outside <pre>, at either end
// of an element's content or between two tags across a line: "<code>
// </code>" shows nothing):
// a block may show either reading. A block a table's cell or a paragraph
// holds (a list, a <pre>) parts the words before and after it, as the
// browser lays it out apart.
//
// The only differences a page may show are the copy's intended forms, each
// pinned to its exact shape:
//   unserved-link    a link whose target the site does not serve, shown as
//                    its label, " (", its target as written (the text
//                    between its parentheses, or its destination alone; a
//                    reference link's: its definition's destination, with
//                    or without its title) and ")": never one to a published
//                    note, an address off the site or a fragment of the page
//   unserved-tag-link an <a> tag of the note's own HTML whose href the site
//                    does not serve, shown as its label, " (", that href as
//                    the note's HTML gives it (its character references
//                    decoded, nothing trimmed) and ")": never one to a
//                    published note, an address off the site or a fragment
//                    of the page
//   unserved-image   an image the site does not serve (Markdown, or an
//                    <img> tag), shown as "!", its alternative text, " (",
//                    its address as written and ")"
//   wikilink         "[[target|label]]" (as the copy reads it: up to the
//                    first "]]" of its line, outside code) shown as its
//                    label (the text after "|", else the whole target)
//   attribute-list   an attribute list ("{.c}", "{#id}") VitePress would
//                    read on the note, shown as text
//   tag-source       a tag the copy does not keep, shown as its source (as
//                    written, or as its line reads it once its "<" is
//                    text): of an element outside the copy's list (a
//                    component's, a custom element's), one holding an
//                    attribute the page's template compiler would read
//                    ("v-…", ":…", "@…", "#…"), an end tag closing nothing,
//                    a start tag of the note's HTML left unclosed; a script,
//                    style, title, iframe, noembed or noframes block of the
//                    note's (whose text a browser hides), whole
//   import-joiner    a word joiner (U+2060) after the first "<" of a "<<<"
//                    opening a line of code, or after the "<!--" of an
//                    "<!--@include:"
//   html-block-source  a block of code whose text is the source of an HTML
//                    block of the note (its lines as markdown-it or
//                    VitePress delimits the block, the markers of the lists
//                    and quotes holding it left out), standing where the
//                    note shows that block and in the same list or quote:
//                    it shows in place of all the blocks that HTML block
//                    shows, and only where the note holds fewer blocks of
//                    code of that text there
// Anything else is a fault, printed with its block, both texts and its
// shape: the form the judge recognises (below), or "text" where it
// recognises none. A note published as plain text is counted apart.
//
// Fault shapes:
//   brackets-kept          a link (or image) made text with its brackets
//                          ("[label](target)")
//   brackets-taken         brackets markdown-it reads as text ("[a](b c)")
//                          shown as a link made text
//   reference-as-source    a reference link shown as written ("[a][r]")
//   definition-shown       a reference definition shown as a line (and what
//                          it then takes into its paragraph)
//   tag-as-text            the tag of an element the copy keeps shown as
//                          its source
//   character-reference    a character shown as its reference ("&#123;")
//   escape-shown           an escape's backslash shown
//   backticks-shown        backticks shown where markdown-it shows code
//   emphasis-changed       emphasis marks read otherwise than markdown-it
//                          reads them
//   alert-title            an alert's title (which VitePress shows as
//                          written) shown otherwise
//   wikilink-across-cells  a wikilink whose "|" markdown-it reads as the
//                          edge of a table's cell
//   html-block-as-markdown an HTML block of the note shown otherwise (its
//                          opening tag as text, its lines read as Markdown)
//   guard-shown            the end tag of the copy's guard shown in a block
//                          of code the note leaves open
//   comment-as-text        an HTML comment the note leaves open (which
//                          hides what follows it) shown as text, with what
//                          it hides
//   link-made-text         a link to a published note, off the site or to a
//                          fragment shown as text (or lost)
//   broken-image           an image of the built page whose file the site
//                          lacks
//   dead-link              a link of the built page to an address of the
//                          site that has no file
//   block-missing          a block markdown-it shows that the page lacks
//   block-added            a block the page shows that markdown-it lacks
//   text                   any other difference of a block's text
//
// Prints a line per page ("<kind>\t<page>", kinds: same, intended, fault,
// known, plain, missing, unjudged), its differences indented below, then
// the counts. Exit status: 1 when a fault not named in --known-faults was
// found (or a plain page with --plain-is-fault), 0 otherwise, 2 on bad
// usage, 3 when the judge itself failed.
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { createRequire } from 'node:module'
import { pathToFileURL } from 'node:url'

// ---- arguments ----------------------------------------------------------------

// A failure of the judge itself is no verdict on the pages.
process.on('uncaughtException', (error) => {
  process.stderr.write(`page_text.mjs: ${error.stack}\n`)
  process.exit(3)
})

const args = process.argv.slice(2)
const options = { shown: false, json: false, modes: null, plainIsFault: false, known: [], specs: null }
while (args[0]?.startsWith('--')) {
  const flag = args.shift()
  if (flag === '--shown') options.shown = true
  else if (flag === '--json') options.json = true
  else if (flag === '--rendered') options.modes = ['rendered']
  else if (flag === '--both') options.modes = ['rendered', 'built']
  else if (flag === '--plain-is-fault') options.plainIsFault = true
  else if (flag === '--specs' && args.length) options.specs = args.shift()
  else if (flag === '--known-faults' && args.length) {
    // "SHAPE" or "SHAPE PATTERN" a line ("#" opens a comment): the faults of
    // that shape, or those whose texts (the page's or markdown-it's) the
    // pattern (a regular expression) finds.
    for (const line of fs.readFileSync(args.shift(), 'utf8').split('\n')) {
      const entry = /^\s*([\w-]+)(?:\s+(.*?))?\s*$/.exec(line.replace(/(^|\s)#.*/, ''))
      if (entry) options.known.push({ shape: entry[1], pattern: entry[2] ? new RegExp(entry[2]) : null })
    }
  } else usage()
}
const [nodeModules, knowledge, docs, detailsFile] = args
if (!nodeModules || !knowledge || !docs) usage()
function usage () {
  process.stderr.write('usage: node page_text.mjs [--shown] [--json] [--rendered] [--plain-is-fault] ' +
    '[--both] [--specs DIR] [--known-faults FILE] NODE_MODULES KNOWLEDGE DOCS [DETAILS]\n')
  process.exit(2)
}
const SHAPES = ['brackets-kept', 'brackets-taken', 'reference-as-source', 'definition-shown', 'tag-as-text',
  'character-reference', 'escape-shown', 'backticks-shown', 'emphasis-changed', 'alert-title', 'wikilink-across-cells',
  'html-block-as-markdown', 'guard-shown', 'comment-as-text', 'link-made-text', 'broken-image', 'dead-link',
  'block-missing', 'block-added', 'text']
for (const { shape } of options.known) {
  if (!SHAPES.includes(shape)) {
    process.stderr.write(`page_text.mjs: unknown fault shape "${shape}" (known: ${SHAPES.join(', ')})\n`)
    process.exit(2)
  }
}
const isKnown = (f) => options.known.some((k) => k.shape === f.shape &&
  (!k.pattern || k.pattern.test(f.page) || k.pattern.test(f.note)))

// ---- the renderer ---------------------------------------------------------------

const require = createRequire(path.join(path.resolve(nodeModules), 'vitepress', 'package.json'))
const vitepress = await import(pathToFileURL(require.resolve('vitepress')).href)
// A source folder that holds nothing: no snippet or include reads a file.
const emptyFolder = fs.mkdtempSync(path.join(os.tmpdir(), 'page-text-'))
process.on('exit', () => fs.rmSync(emptyFolder, { recursive: true, force: true }))
const silent = { info () {}, warn () {}, warnOnce () {}, error () {}, clearScreen () {}, hasWarned: false,
  hasErrorLogged: () => false }
const md = await vitepress.createMarkdownRenderer(emptyFolder, {}, '/', silent)
// A block of code is highlighted once for every reading of it (the note's
// readings, the copy's page).
{
  const highlight = md.options.highlight
  const seen = new Map()
  md.options.highlight = (code, lang, attrs) => {
    const key = `${lang}\u0000${attrs}\u0000${code}`
    if (!seen.has(key)) {
      if (seen.size > 20000) seen.clear()
      seen.set(key, highlight(code, lang, attrs))
    }
    return seen.get(key)
  }
}

// While a note is rendered, its links and images carry what the judge needs
// (their source as written, a reference's definition as written) to the
// HTML, and each block opening a line of the note says which. The mark sits
// on the references object, which VitePress also hands to the titles of its
// containers.
const NOTE = Symbol('note')
const isNote = (env) => Boolean(env?.references?.[NOTE])

function wrapRule (ruler, name, wrap) {
  const rule = ruler.__rules__.find((r) => r.name === name)
  if (!rule) throw new Error(`markdown-it has no rule ${name}`)
  rule.fn = wrap(rule.fn)
  ruler.__cache__ = null
}

// A link's or image's source: its form and its target as written.
for (const name of ['link', 'image']) {
  wrapRule(md.inline.ruler, name, (fn) => function (state, silentMode) {
    const start = state.pos
    const count = state.tokens.length
    const ok = fn(state, silentMode)
    if (!ok || silentMode || !isNote(state.env)) return ok
    // (text pending before it is pushed first)
    const token = state.tokens.slice(count).find((t) => t.type === (name === 'image' ? 'image' : 'link_open'))
    if (!token) return ok
    const end = state.pos
    const open = start + (name === 'image' ? 1 : 0)
    const labelEnd = state.md.helpers.parseLinkLabel(state, open, false)
    state.pos = end
    if (labelEnd < 0) return ok
    const src = state.src
    const source = { form: 'shortcut', label: src.slice(open + 1, labelEnd), whole: src.slice(start, end) }
    if (src[labelEnd + 1] === '(') {
      source.form = 'inline'
      source.inside = src.slice(labelEnd + 2, end - 1)
      let pos = labelEnd + 2
      while (pos < end && /\s/.test(src[pos])) pos++
      const dest = state.md.helpers.parseLinkDestination(src, pos, end)
      if (dest.ok) source.dest = src.slice(pos, dest.pos)
    } else {
      let ref = source.label
      if (src[labelEnd + 1] === '[') {
        const inner = src.slice(labelEnd + 2, end - 1)
        if (inner !== '') { ref = inner; source.form = 'full' } else source.form = 'collapsed'
      }
      const def = state.env.references[NOTE].get(state.md.utils.normalizeReference(ref))
      if (def) Object.assign(source, { dest: def.dest, title: def.title })
    }
    token.meta = { ...(token.meta || {}), judge: source }
    return ok
  })
}
// A reference definition's destination and title as written (the first of
// a label, the one markdown-it keeps).
wrapRule(md.block.ruler, 'reference', (fn) => function (state, startLine, endLine, silentMode) {
  const ok = fn(state, startLine, endLine, silentMode)
  if (!ok || silentMode || !isNote(state.env)) return ok
  const text = state.src.slice(state.bMarks[startLine] + state.tShift[startLine], state.eMarks[state.line - 1])
    .replace(/\n[ \t>]*/g, '\n')
  const label = /^\[((?:\\[^]|[^\\\]])*)\]:/.exec(text)
  if (!label) return ok
  const key = state.md.utils.normalizeReference(label[1])
  const defs = state.env.references[NOTE]
  if (defs.has(key)) return ok
  let pos = label[0].length
  while (pos < text.length && /\s/.test(text[pos])) pos++
  const dest = state.md.helpers.parseLinkDestination(text, pos, text.length)
  if (!dest.ok) return ok
  defs.set(key, { dest: text.slice(pos, dest.pos), title: text.slice(dest.pos).trim() })
  return ok
})
// Snippets ("<<< file") read a file: a note's are its text.
const snippetRule = md.block.ruler.__rules__.find((r) => r.name === 'snippet')

// (A link of Markdown without a source of its own is an autolink's.)
function attachSource (token) {
  token.attrSet('data-judge', token.meta?.judge ? JSON.stringify(token.meta.judge) : '')
}
{
  const rules = md.renderer.rules
  const linkOpen = rules.link_open
  rules.link_open = (tokens, idx, opts, env, self) => {
    if (isNote(env)) attachSource(tokens[idx])
    return linkOpen ? linkOpen(tokens, idx, opts, env, self) : self.renderToken(tokens, idx, opts)
  }
  const image = rules.image
  rules.image = (tokens, idx, opts, env, self) => {
    const token = tokens[idx]
    if (isNote(env)) {
      attachSource(token)
      // Its label as the copy shows it made text: as Markdown of its own.
      // (escapes are text of their own, which VitePress's text_join leaves
      // alone in an image's label)
      const children = (token.children || []).map((t) => (t.type === 'text_special'
        ? Object.assign(Object.create(Object.getPrototypeOf(t)), t, { type: 'text' }) : t))
      token.attrSet('data-judge-alt', blockText(self.renderInline(children, opts, env)))
    }
    return image(tokens, idx, opts, env, self)
  }
  // An emoji of the note: its shortcode, as markdown-it writes it, may show
  // as written.
  const emoji = rules.emoji
  rules.emoji = (tokens, idx, opts, env, self) => {
    const html = emoji(tokens, idx, opts, env, self)
    if (!isNote(env)) return html
    return `<judge-emoji name="${md.utils.escapeHtml(tokens[idx].markup)}">${html}</judge-emoji>`
  }
  // Which line of the note each block opens.
  for (const type of ['paragraph_open', 'heading_open', 'list_item_open', 'td_open', 'th_open', 'fence',
    'code_block', 'html_block', 'blockquote_open', 'table_open', 'bullet_list_open', 'ordered_list_open']) {
    const rule = rules[type]
    rules[type] = (tokens, idx, opts, env, self) => {
      const token = tokens[idx]
      const content = token.content
      // (a note's script and style blocks stay where they stand, as HTML)
      const blocks = env.sfcBlocks
      if (isNote(env)) env.sfcBlocks = undefined
      const html = rule ? rule(tokens, idx, opts, env, self) : self.renderToken(tokens, idx, opts)
      env.sfcBlocks = blocks
      if (!isNote(env) || !token.map) return html
      // (an HTML block's source, and where it stands: judge-source)
      let source = ''
      if (type === 'html_block' && env.judgeSources) {
        source = `<judge-source k="${env.judgeSources.length}"></judge-source>`
        env.judgeSources.push({ line: token.map[0], end: token.map[1], text: codeText(content), place: null })
      }
      return source + `<judge-line n="${token.map[0]}"${type === 'html_block' ? ' html' : ''}></judge-line>` + html
    }
  }
}

// The note's rendering: VitePress's, without snippets; `attributes` false
// leaves attribute lists as text.
// markdown-it's own readers of HTML, which VitePress replaces with its own
// (for its components), and its own joining of text, which VitePress makes
// keep character references as written: where the two read a note
// otherwise, the page may show either reading.
const plainMd = new md.constructor({ html: true })
const readersOf = (m) => ({
  block: m.block.ruler.__rules__.find((r) => r.name === 'html_block').fn,
  inline: m.inline.ruler.__rules__.find((r) => r.name === 'html_inline').fn,
  join: m.core.ruler.__rules__.find((r) => r.name === 'text_join').fn
})
const MARKDOWN_IT_HTML = readersOf(plainMd)
const VITEPRESS_HTML = readersOf(md)
function useHtmlReaders (readers) {
  md.block.ruler.__rules__.find((r) => r.name === 'html_block').fn = readers.block
  md.inline.ruler.__rules__.find((r) => r.name === 'html_inline').fn = readers.inline
  md.core.ruler.__rules__.find((r) => r.name === 'text_join').fn = readers.join
  md.block.ruler.__cache__ = null
  md.inline.ruler.__cache__ = null
  md.core.ruler.__cache__ = null
}

// The note's rendering: VitePress's, without snippets; `reading` says
// whose readers of HTML ("vitepress" or "markdown-it") and whether
// attribute lists are read ("attributes") or left as text.
function renderNote (text, page, { html, attributes }) {
  const env = { path: path.join(emptyFolder, page), relativePath: page, cleanUrls: true, includes: [],
    realPath: path.join(emptyFolder, page), references: {}, judgeSources: [] }
  Object.defineProperty(env.references, NOTE, { value: new Map(), enumerable: false })
  snippetRule.enabled = false
  if (!attributes) md.core.ruler.disable('curly_attributes')
  useHtmlReaders(html === 'markdown-it' ? MARKDOWN_IT_HTML : VITEPRESS_HTML)
  try {
    const html = md.render(text, env)
    // (the labels it defines, as markdown-it keys them)
    for (const label of Object.keys(env.references)) renderNote.definitions.add(label)
    renderNote.sources = env.judgeSources
    return html
  } finally {
    snippetRule.enabled = true
    useHtmlReaders(VITEPRESS_HTML)
    if (!attributes) md.core.ruler.enable('curly_attributes')
  }
}

function renderCopy (text, page) {
  const env = { path: path.join(emptyFolder, page), relativePath: page, cleanUrls: true, includes: [],
    realPath: path.join(emptyFolder, page) }
  return md.render(text, env)
}

// The shortcuts markdown-it-emoji reads as an emoji (its defaults, which
// VitePress keeps), by the emoji's name.
const EMOJI_SHORTCUTS = {
  angry: ['>:(', '>:-('], blush: [':")', ':-")'], broken_heart: ['</3', '<\\3'], confused: [':/', ':-/'],
  cry: [":'(", ":'-(", ':,(', ':,-('], frowning: [':(', ':-('], heart: ['<3'], imp: [']:(', ']:-('],
  innocent: ['o:)', 'O:)', 'o:-)', 'O:-)', '0:)', '0:-)'],
  joy: [":')", ":'-)", ':,)', ':,-)', ":'D", ":'-D", ':,D', ':,-D'], kissing: [':*', ':-*'],
  laughing: ['x-)', 'X-)'], neutral_face: [':|', ':-|'], open_mouth: [':o', ':-o', ':O', ':-O'],
  rage: [':@', ':-@'], smile: [':D', ':-D'], smiley: [':)', ':-)'], smiling_imp: [']:)', ']:-)'],
  sob: [":,'(", ":,'-(", ';(', ';-('], stuck_out_tongue: [':P', ':-P'], sunglasses: ['8-)', 'B-)'],
  sweat: [',:(', ',:-('], sweat_smile: [',:)', ',:-)'], unamused: [':s', ':-S', ':z', ':-Z', ':$', ':-$'],
  wink: [';)', ';-)']
}

// ---- HTML ----------------------------------------------------------------------

// The elements whose tags the copy keeps as HTML: the tag of any other name
// ("<Badge>", "<deno-tabs>", "<token>") shows as its source.
const KEPT_ELEMENTS = new Set(['a', 'abbr', 'b', 'bdo', 'blockquote', 'br', 'caption', 'cite', 'code', 'dd', 'del',
  'details', 'dfn', 'div', 'dl', 'dt', 'em', 'figcaption', 'figure', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'hr', 'i',
  'img', 'ins', 'kbd', 'li', 'mark', 'ol', 'p', 'pre', 'q', 'rp', 'rt', 'ruby', 's', 'samp', 'small', 'span', 'strong',
  'sub', 'summary', 'sup', 'table', 'tbody', 'td', 'tfoot', 'th', 'thead', 'time', 'tr', 'ul', 'var', 'wbr'])
const VOID = new Set(['area', 'base', 'br', 'col', 'embed', 'hr', 'img', 'input', 'link', 'meta', 'source', 'track',
  'wbr', 'judge-line'])
// The elements whose start tag closes an open paragraph.
const CLOSES_P = new Set(['address', 'article', 'aside', 'blockquote', 'details', 'dialog', 'div', 'dl', 'fieldset',
  'figcaption', 'figure', 'footer', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'header', 'hr', 'main', 'menu', 'nav', 'ol',
  'p', 'pre', 'section', 'summary', 'table', 'ul'])
const RAW = new Set(['script', 'style', 'textarea', 'title', 'xmp', 'iframe', 'noembed', 'noframes'])
const HIDDEN = new Set(['script', 'style', 'head', 'title', 'iframe', 'noembed', 'noframes'])
// An attribute the page's template compiler would read: a directive, a
// bound attribute, an event, a slot.
const DIRECTIVE = /^(v-|:|@|#)/
// Elements laid out as blocks: each holds a block of its own text.
const BLOCK = new Set(['address', 'article', 'aside', 'blockquote', 'caption', 'dd', 'details', 'dialog', 'div', 'dl',
  'dt', 'fieldset', 'figcaption', 'figure', 'footer', 'form', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'header', 'hr', 'li',
  'main', 'nav', 'ol', 'p', 'pre', 'section', 'summary', 'table', 'tbody', 'td', 'tfoot', 'th', 'thead', 'tr', 'ul'])
// The blocks that hold one block of text (nested blocks cut out of it):
// any other block holds a block for each run of text between its blocks.
const LEAF = new Set(['caption', 'dd', 'dt', 'figcaption', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'li', 'p', 'pre',
  'summary', 'td', 'th', 'address'])
// The blocks Markdown writes no block into: a block inside one is HTML of
// the note's, read as text of its line (a browser would lay it out apart,
// but the words and their order are the same).
const FLOW = new Set(['caption', 'dd', 'dt', 'figcaption', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'p', 'summary', 'td',
  'th'])

// Decodes the character references of an HTML text.
const NAMED = { amp: '&', lt: '<', gt: '>', quot: '"', apos: "'", nbsp: '\u00a0', ZeroWidthSpace: '\u200b',
  lbrace: '{', rbrace: '}', lcub: '{', rcub: '}', colon: ':', tab: '\t', newline: '\n', num: '#', excl: '!',
  lsqb: '[', rsqb: ']', lbrack: '[', rbrack: ']', lpar: '(', rpar: ')', ast: '*', grave: '`', verbar: '|',
  vert: '|', dollar: '$', period: '.', comma: ',', sol: '/', bsol: '\\', hyphen: '-', lowbar: '_', equals: '=',
  quest: '?', commat: '@', semi: ';', percnt: '%', plus: '+', Hat: '^', copy: '©', reg: '®', hellip: '…',
  mdash: '—', ndash: '–', laquo: '«', raquo: '»', times: '×', middot: '·', shy: '\u00ad', zwj: '\u200d',
  zwnj: '\u200c', thinsp: '\u2009', ensp: '\u2002', emsp: '\u2003', trade: '™', deg: '°', larr: '←', rarr: '→',
  uarr: '↑', darr: '↓', harr: '↔', rArr: '⇒', lArr: '⇐', hArr: '⇔', le: '≤', ge: '≥', ne: '≠', bull: '•',
  check: '✓', cross: '✗', sect: '§', para: '¶', euro: '€', pound: '£', yen: '¥', cent: '¢', frac12: '½',
  lsquo: '‘', rsquo: '’', ldquo: '“', rdquo: '”', bdquo: '„', sbquo: '‚', prime: '′', Prime: '″', infin: '∞',
  minus: '−', plusmn: '±', divide: '÷', not: '¬', micro: 'µ', alpha: 'α', beta: 'β', gamma: 'γ', delta: 'δ',
  lambda: 'λ', mu: 'μ', pi: 'π', sigma: 'σ', omega: 'ω', auml: 'ä', ouml: 'ö', uuml: 'ü', Auml: 'Ä', Ouml: 'Ö',
  Uuml: 'Ü', szlig: 'ß', eacute: 'é', aacute: 'á', iacute: 'í', oacute: 'ó', uacute: 'ú', ntilde: 'ñ',
  Eacute: 'É', ccedil: 'ç', egrave: 'è', agrave: 'à', ecirc: 'ê', iexcl: '¡', iquest: '¿' }
function decode (s) {
  if (!s.includes('&')) return s
  return s.replace(/&(#[xX][0-9a-fA-F]{1,6}|#\d{1,7}|[A-Za-z][A-Za-z0-9]{1,31});/g, (all, name) => {
    if (name[0] === '#') {
      const code = name[1] === 'x' || name[1] === 'X' ? parseInt(name.slice(2), 16) : parseInt(name.slice(1), 10)
      if (code === 0 || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return '\ufffd'
      return String.fromCodePoint(code)
    }
    return NAMED[name] ?? all
  })
}

// The tags, comments and text of an HTML text, in order; a tag with its
// source as written.
function * htmlTokens (html) {
  let i = 0
  const n = html.length
  while (i < n) {
    const lt = html.indexOf('<', i)
    if (lt < 0) { yield { text: html.slice(i) }; return }
    if (lt > i) yield { text: html.slice(i, lt) }
    if (html.startsWith('<!--', lt)) {
      const end = html.indexOf('-->', lt + 4)
      i = end < 0 ? n : end + 3
      continue
    }
    if (html[lt + 1] === '!' || html[lt + 1] === '?') {
      const end = html.indexOf('>', lt)
      i = end < 0 ? n : end + 1
      continue
    }
    const m = /^<(\/?)([A-Za-z][^\s/>]*)/.exec(html.slice(lt, lt + 200))
    if (!m) { yield { text: '<' }; i = lt + 1; continue }
    let j = lt + m[0].length
    const attrs = {}
    let selfClosing = false
    const attr = /\s*([^\s"'>/=]+)(?:\s*=\s*(?:"([^"]*)"|'([^']*)'|([^\s>]+)))?|\s*\/|\s+/y
    while (j < n && html[j] !== '>') {
      attr.lastIndex = j
      const a = attr.exec(html)
      if (!a || a[0].length === 0) { j++; continue }
      if (a[1]) attrs[a[1].toLowerCase()] ??= decode(a[2] ?? a[3] ?? a[4] ?? '')
      selfClosing = a[0].trim() === '/'
      j += a[0].length
    }
    i = Math.min(j + 1, n)
    const name = m[2].toLowerCase()
    yield { tag: name, written: m[2], close: m[1] === '/', attrs, selfClosing, source: html.slice(lt, i) }
    if (!m[1] && RAW.has(name)) {
      const end = html.toLowerCase().indexOf('</' + name, i)
      const stop = end < 0 ? n : end
      if (stop > i) yield { text: html.slice(i, stop), raw: true }
      i = stop
    }
  }
}

// The element tree of an HTML text as its tags nest: a list item closes the
// item before it, a cell the cell before it; an end tag closes up to its
// element, or is a stray tag (kept, to be told apart).
function htmlTree (html, note = false) {
  // On the note's side, a tag of its own HTML left unclosed (which the copy
  // shows as its source: the page's template compiler would refuse it) is
  // read as a tag alone, closing nothing and holding nothing; a tag of the
  // Markdown follows a line mark.
  // A block of the Markdown left open (a paragraph whose "</p>" closed a
  // "<p>" of the note's inside it) is closed by its own end tag: the tag of
  // the note's of its name that took it is the one left unclosed.
  const tokens = [...htmlTokens(html)]
  const unclosed = new Set()
  if (note) {
    const markdown = (index) => tokens[index - 1]?.tag === 'judge-line'
    for (let round = 0; round < 8; round++) {
      const before = unclosed.size
      const { open } = buildTree(tokens, unclosed)
      for (const [index, element] of open) {
        if (element.closeSource !== undefined || VOID.has(element.tag)) continue
        if (!markdown(index)) {
          if (round === 0) unclosed.add(index)
          continue
        }
        let taker = null
        const visit = (el) => {
          for (const c of el.children ?? []) {
            if (c.tag === element.tag && c.closeSource !== undefined && !markdown(c.index)) taker = c
            visit(c)
          }
        }
        visit(element)
        if (taker) unclosed.add(taker.index)
      }
      if (unclosed.size === before) break
    }
  }
  return buildTree(tokens, unclosed).root
}

function buildTree (tokens, unclosed) {
  const root = { tag: '#root', children: [], attrs: {} }
  const stack = [root]
  const open = new Map()
  const top = () => stack[stack.length - 1]
  const closeUpTo = (names, stopAt) => {
    for (let k = stack.length - 1; k > 0; k--) {
      if (stopAt.includes(stack[k].tag)) return
      if (names.includes(stack[k].tag)) { stack.length = k; return }
    }
  }
  let line = null
  let html = false // whether the line mark is an HTML block's
  for (const [index, t] of tokens.entries()) {
    if (t.text !== undefined) {
      top().children.push({ text: t.text, raw: t.raw, line, html })
      continue
    }
    if (t.tag === 'judge-line') {
      if (!t.close) {
        line = Number(t.attrs.n)
        html = t.attrs.html !== undefined
      }
      continue
    }
    if (unclosed.has(index)) {
      top().children.push({ unclosed: t.source, written: t.written, attrs: t.attrs, line })
      continue
    }
    if (t.close) {
      let k = stack.length - 1
      while (k > 0 && stack[k].tag !== t.tag) k--
      if (k > 0) {
        stack[k].closeSource = t.source
        stack.length = k
      } else {
        top().children.push({ stray: t.source, written: t.written, line })
      }
      continue
    }
    // A block of the Markdown closes a paragraph left open before it (one
    // whose end tag the text of a note's <style> or <iframe> took), as a
    // browser closes it.
    if (tokens[index - 1]?.tag === 'judge-line' && CLOSES_P.has(t.tag)) {
      closeUpTo(['p'], ['td', 'th', 'table', 'caption', 'button', 'template', 'object'])
    }
    if (t.tag === 'li') closeUpTo(['li'], ['ul', 'ol'])
    if (t.tag === 'td' || t.tag === 'th') closeUpTo(['td', 'th'], ['tr', 'table'])
    if (t.tag === 'tr') closeUpTo(['tr'], ['table', 'thead', 'tbody', 'tfoot'])
    if (t.tag === 'dt' || t.tag === 'dd') closeUpTo(['dt', 'dd'], ['dl'])
    const element = { tag: t.tag, written: t.written, attrs: t.attrs, source: t.source, children: [], line, html, index }
    top().children.push(element)
    open.set(index, element)
    if (!VOID.has(t.tag) && !t.selfClosing) stack.push(element)
  }
  return { root, open }
}

// What VitePress adds around the rendered Markdown: header anchors, code
// blocks' copy buttons and language labels, line numbers.
function vitepressAddition (el) {
  const c = (el.attrs.class || '').split(/\s+/)
  return (el.tag === 'a' && c.includes('header-anchor')) || (el.tag === 'button' && c.includes('copy')) ||
    (el.tag === 'span' && c.includes('lang')) || c.includes('line-numbers-wrapper')
}

// Whether the copy may keep the tag opening an HTML block as HTML: a
// comment, or a tag of an element it keeps without an attribute the page's
// template compiler would read.
function keptOpening (source) {
  if (source.startsWith('<!--')) return true
  const tag = htmlTokens(source).next().value
  return Boolean(tag?.tag) && KEPT_ELEMENTS.has(tag.written) &&
    !Object.keys(tag.attrs).some((name) => DIRECTIVE.test(name))
}

// Whether Vue's compiler, reading a page's HTML as its template, drops the
// text `nodes[i]` of an element's content outside <pre> (as it does on every
// page VitePress builds): a text of white space alone (entities decoded; a
// no-break space is none) at either end of the content, or between two tags
// across a line break. The judge's own marks are none of the page's nodes;
// an emoji's, an unclosed or stray tag's are text on the page.
function vueDropsSpace (nodes, i) {
  if (!/^[ \t\n\f\r]*$/.test(decode(nodes[i].text))) return false
  const mark = (n) => n.tag === 'judge-source'
  const neighbour = (step) => {
    let k = i + step
    while (nodes[k] && mark(nodes[k])) k += step
    return nodes[k]
  }
  const before = neighbour(-1)
  const after = neighbour(1)
  if (!before || !after) return true
  const tag = (n) => n.tag !== undefined && n.tag !== 'judge-emoji'
  return tag(before) && tag(after) && /[\n\r]/.test(nodes[i].text)
}

// The plain text of an HTML text (an image's label).
function blockText (html) {
  let out = ''
  for (const t of htmlTokens(html)) if (t.text !== undefined && !t.raw) out += decode(t.text)
  return out.replace(/\s+/g, ' ').trim()
}

// ---- blocks ---------------------------------------------------------------------
//
// A block: its kind ("h2", "p", "li", "cell", "code", ...), where it stands
// ("quote > list"), the line of the note it opens (on the note's side), and
// its text as atoms: single characters (code marked) and choices, each
// choice a list of options (atoms again) named by the form they stand for:
// option 0 is markdown-it's, then the intended forms, then the faults the
// judge recognises.

const KIND = { h1: 'h1', h2: 'h2', h3: 'h3', h4: 'h4', h5: 'h5', h6: 'h6', li: 'li', td: 'cell', th: 'cell',
  pre: 'code', dt: 'dt', dd: 'dd' }
const PLACE = { blockquote: 'quote', ul: 'list', ol: 'list', table: 'table', details: 'details' }

const chars = (s, code = false) => [...s].map((c) => (code ? { c, code } : c))
const choice = (name, ...options) =>
  ({ name, options: options.map((o) => (Array.isArray(o) ? { name: null, atoms: o } : o)) })

// The blocks of an HTML text. `note` (the note's side) gives what the
// choices need: how links resolve.
function htmlBlocks (html, note) {
  const blocks = []
  let afterApart = false // whether the last HTML block met stands apart
  const newBlock = (kind, place, line, html) => ({ kind, place: place.join(' > '), line, html, atoms: [], links: [],
    images: [] })
  // Where inline content goes: the one block of a leaf (a paragraph, a
  // heading, a list item, a cell), or in a container (a quote, a division,
  // the page) a block of its own for each run between its blocks.
  const leaf = (b) => ({ leaf: true, push: (...xs) => b.atoms.push(...xs), block: () => b, cut () {} })
  const container = (place, line) => {
    let run = null
    const block = (node) => {
      if (!run) { run = newBlock('p', place, node?.line ?? line, node?.html); blocks.push(run) }
      return run
    }
    // (a run opens on the line of the node that opens it: `sink.node`)
    const sink = { push: (...xs) => block(sink.node).atoms.push(...xs), block: (node) => block(node ?? sink.node),
      cut () { run = null } }
    return sink
  }
  let inPre = 0 // how many <pre> elements hold the node walked
  const walk = (node, sink, place, code, flow = false) => {
    for (const [index, child] of node.children.entries()) {
      sink.node = child
      if (child.text !== undefined) {
        if (child.raw) continue
        const text = decode(child.text)
        // (white space between blocks opens no run)
        if (!/^\s*$/.test(text) || code || sink.leaf) {
          sink.block(child)
          // (white space that Vue's compiler drops may show as nothing)
          if (note && !inPre && code !== 'pre' && vueDropsSpace(node.children, index)) {
            sink.push({ ...choice(null, chars(text, code), []), space: true })
          } else sink.push(...chars(text, code))
        }
        continue
      }
      if (child.stray !== undefined || child.unclosed !== undefined) {
        // An end tag closing nothing, a start tag left unclosed: its source
        // is the copy's form.
        if (note) {
          sink.push(choice(null, [], ...sourceForms(child.stray ?? child.unclosed)
            .map((atoms) => ({ name: 'tag-source', atoms }))))
        }
        continue
      }
      const el = child
      if (el.tag === 'judge-source') {
        // An HTML block whose opening tag the copy does not keep shows as a
        // block of its own (its source, as code or as a paragraph): its
        // text is a block apart from that of the HTML blocks beside it.
        const source = note?.sources?.[Number(el.attrs.k)]
        if (source) {
          source.place = place.join(' > ')
          const apart = !keptOpening(source.text)
          if (apart || afterApart) sink.cut()
          afterApart = apart
        }
        continue
      }
      if (vitepressAddition(el)) continue
      if (HIDDEN.has(el.tag)) {
        // A script, style or other element of the note whose text a browser
        // hides: its source is the copy's form.
        const inner = el.children.map((c) => c.text ?? '').join('')
        if (note && el.source) {
          sink.push(choice(null, [], { name: 'tag-source', atoms: chars(el.source + inner + (el.closeSource ?? '')) }))
        }
        continue
      }
      // (in code, tags are the highlighter's)
      const tagChoice = (source) => {
        if (!note || !source || code) return null
        const kept = KEPT_ELEMENTS.has(el.written) && !Object.keys(el.attrs).some((name) => DIRECTIVE.test(name))
        return choice(null, [], ...sourceForms(source).map((atoms) => kept
          ? { name: 'tag-as-text', fault: true, atoms } : { name: 'tag-source', atoms }))
      }
      if (BLOCK.has(el.tag) && !flow) {
        sink.cut()
        const alertTitle = el.tag === 'p' && /\bcustom-block-title\b/.test(el.attrs.class || '') &&
          place[place.length - 1] === 'alert'
        const alert = el.tag === 'div' && /\bgithub-alert\b/.test(el.attrs.class || '')
        const inside = PLACE[el.tag] || alert ? [...place, alert ? 'alert' : PLACE[el.tag]] : place
        if (LEAF.has(el.tag)) {
          const inner = newBlock(KIND[el.tag] || 'p', [...place, ...(alertTitle ? ['alert title'] : [])], el.line,
            el.html)
          blocks.push(inner)
          walk(el, leaf(inner), inside, code || (el.tag === 'pre' ? 'pre' : false), FLOW.has(el.tag))
        } else {
          walk(el, container(inside, el.line), inside, code)
        }
        sink.cut()
        continue
      }
      if (el.tag === 'judge-emoji') {
        // (markdown-it without the emoji plugin shows the shortcode)
        const name = el.attrs.name
        const emoji = el.children.map((c) => decode(c.text ?? '')).join('')
        sink.push(choice(null, chars(emoji, code), ...[':' + name + ':', ...(EMOJI_SHORTCUTS[name] ?? [])]
          .map((written) => ({ name: null, atoms: chars(written, code) }))))
        continue
      }
      if (el.tag === 'br') { sink.push('\n'); continue }
      if (el.tag === 'img') {
        sink.block().images.push(el.attrs.src)
        if (note) sink.push(imageChoice(el, note))
        continue
      }
      if (el.tag === 'a' && el.attrs.href !== undefined) {
        const current = sink.block()
        const label = { atoms: [], links: current.links, images: current.images }
        walk(el, leaf(label), place, code, true)
        if (!note) {
          current.links.push({ href: el.attrs.href, text: label.atoms.map(ch).join('') })
          sink.push(...label.atoms)
          continue
        }
        // (a tag of the note's own: its source shown is a fault)
        const own = el.attrs['data-judge'] === undefined
        const open = own ? tagChoice(el.source) : null
        if (open) sink.push(open)
        const link = linkChoice(el, label.atoms, note)
        if (link.link && own) link.link = { ...link.link, own: true }
        sink.push(link)
        const close = own ? tagChoice(el.closeSource) : null
        if (close) sink.push(close)
        continue
      }
      // (the code of a block of code is none of the note's tags)
      const preCode = el.tag === 'code' && node.tag === 'pre'
      const open = preCode ? null : tagChoice(el.source)
      // (a block inside one Markdown writes no block into is laid out apart:
      // its edges part words, whatever white space is left between its tags)
      const apart = flow && !code && BLOCK.has(el.tag)
      sink.block(el)
      if (apart) sink.push('\n')
      if (open) sink.push(open)
      if (el.tag === 'pre') inPre++
      walk(el, sink, place, code || (['code', 'kbd', 'samp'].includes(el.tag) ? 'inline' : false), flow)
      if (el.tag === 'pre') inPre--
      const close = preCode ? null : tagChoice(el.closeSource)
      if (close) sink.push(close)
      if (apart) sink.push('\n')
    }
  }
  walk(htmlTree(html, Boolean(note)), container([], null), [], false)
  for (const b of blocks) {
    if (note) b.atoms = withTextChoices(b.atoms, note)
  }
  // A block with nothing to show is none; one that shows nothing but in the
  // copy's forms may be left out.
  return blocks.filter((b) => b.atoms.some((a) => (a.options ? !a.space : !/^\s$/.test(ch(a)))))
    .map((b) => (note && matchAtoms(b.atoms, '', false) ? { ...b, optional: true } : b))
}

// A tag shown as its source: as written, or as its line reads it as
// Markdown once its "<" is text (code spans in its attributes as code).
function sourceForms (source) {
  const forms = [chars(source)]
  if (/[`*_\\&[]/.test(source)) forms.push(chars(inlineText('&lt;' + source.slice(1)).trim()))
  return forms
}

// A link of the note: markdown-it's form (its label), the copy's where the
// site does not serve its target, and the faults the judge recognises: its
// brackets kept, a reference shown as written.
function linkChoice (el, label, note) {
  const source = el.attrs['data-judge'] ? JSON.parse(el.attrs['data-judge']) : null
  const own = el.attrs['data-judge'] === undefined
  const href = el.attrs.href
  const target = note.linkTarget(source?.dest ?? href, href)
  const options = [{ name: null, atoms: label }]
  const shown = (text) => [...label, ...chars(' ('), ...chars(text), ...chars(')')]
  const name = target ? 'link-made-text' : own ? 'unserved-tag-link' : 'unserved-link'
  for (const written of own ? [href] : targetsAsWritten(source, href)) {
    options.push({ name, fault: Boolean(target), atoms: shown(written) })
  }
  if (source) {
    if (source.form === 'inline') {
      options.push({ name: 'brackets-kept', fault: true,
        atoms: [...chars('['), ...label, ...chars('](' + source.inside + ')')] })
    } else {
      const after = source.form === 'full' ? inlineText(source.whole.slice(source.whole.lastIndexOf('][') + 1))
        : source.form === 'collapsed' ? '[]' : ''
      options.push({ name: 'reference-as-source', fault: true,
        atoms: [...chars('['), ...label, ...chars(']' + after)] })
    }
  }
  return { ...choice('link', ...options), link: target }
}

// The target of a link or image as the copy may write it: the text between
// its parentheses, its destination alone (with or without "<…>"), a
// reference's destination with its title; without its source, its address.
function targetsAsWritten (source, href) {
  const out = new Set()
  if (source?.inside !== undefined) {
    out.add(source.inside)
    out.add(source.inside.trim())
  }
  if (source?.dest !== undefined) {
    out.add(source.dest)
    if (/^<.*>$/.test(source.dest)) out.add(source.dest.slice(1, -1))
    if (source.title) out.add(source.dest + ' ' + source.title)
  }
  if (!source && href !== undefined) {
    out.add(href)
    try { out.add(decodeURI(href)) } catch {}
  }
  return [...out]
}

// An image of the note: no text (markdown-it's form), or "!alt (target)".
function imageChoice (el, note) {
  const source = el.attrs['data-judge'] ? JSON.parse(el.attrs['data-judge']) : null
  const alt = el.attrs['data-judge-alt'] ?? el.attrs.alt ?? ''
  const options = [{ name: null, atoms: [] }]
  const targets = source ? targetsAsWritten(source) : [el.attrs.src ?? '']
  for (const written of targets) {
    options.push({ name: 'unserved-image', atoms: chars('!' + alt + ' (' + written + ')') })
  }
  if (source?.form === 'inline') {
    options.push({ name: 'brackets-kept', fault: true, atoms: chars('![' + alt + '](' + source.inside + ')') })
  } else if (source) {
    const after = source.form === 'full' ? inlineText(source.whole.slice(source.whole.lastIndexOf('][') + 1))
      : source.form === 'collapsed' ? '[]' : ''
    options.push({ name: 'reference-as-source', fault: true, atoms: chars('![' + alt + ']' + after) })
  }
  return choice('image', ...options)
}

// The choices found in a block's text: wikilinks outside code, the word
// joiners of import orders.
const ch = (a) => (typeof a === 'string' ? a : a?.c)
function withTextChoices (atoms, note) {
  const out = []
  for (let i = 0; i < atoms.length; i++) {
    const a = atoms[i]
    if (typeof a === 'object' && a.options) {
      out.push({ ...a, options: a.options.map((o) => ({ ...o, atoms: withTextChoices(o.atoms, note) })) })
      continue
    }
    const c = ch(a)
    // "[[target|label]]" outside code (its label may hold code): its label.
    const wikilink = a === '[' && atoms[i + 1] === '[' ? wikilinkAt(atoms, i, note) : null
    if (wikilink) {
      const { end, bar } = wikilink
      const inner = atoms.slice(i + 2, end)
      let label = bar >= 0 ? atoms.slice(bar + 1, end) : inner
      while (label.length && /^\s$/.test(ch(label[0]) ?? '')) label = label.slice(1)
      while (label.length && /^\s$/.test(ch(label[label.length - 1]) ?? '')) label = label.slice(0, -1)
      const linked = note.wikilinkTarget(wikilink.target)
      // (the links of its label are part of the one link it becomes: its
      // text may read as a link's label reads it)
      out.push(choice('wikilink', { name: null, atoms: ['[', '[', ...withTextChoices(inner, note), ']', ']'] },
        { name: 'wikilink', atoms: withoutLinks(withTextChoices(label, note)), wikilink: linked },
        { name: 'wikilink', atoms: chars(inlineText('[' + wikilink.label.trim() + '](#)').trim()), wikilink: linked }))
      i = end + 1
      continue
    }
    out.push(a)
    // A word joiner after the first "<" of a "<<<" opening a line of code,
    // after the "<!--" of an include.
    if (c === '<' && a.code && ch(atoms[i + 1]) === '<' && ch(atoms[i + 2]) === '<' && opensLine(atoms, i)) {
      out.push(choice(null, [], { name: 'import-joiner', atoms: ['\u2060'] }))
    }
    if (c === '-' && ch(atoms[i - 1]) === '-' && ch(atoms[i - 2]) === '!' && ch(atoms[i - 3]) === '<') {
      let rest = ''
      for (let k = i + 1; k < atoms.length && rest.length < 40 && ch(atoms[k]) !== undefined; k++) rest += ch(atoms[k])
      if (/^\s*@include:/.test(rest)) out.push(choice(null, [], { name: 'import-joiner', atoms: ['\u2060'] }))
    }
  }
  return out
}

// Atoms with no link that must stay one.
function withoutLinks (atoms) {
  return atoms.map((a) => (a.options
    ? { ...a, link: undefined,
        options: a.options.map((o) => ({ ...o, wikilink: undefined, atoms: withoutLinks(o.atoms) })) }
    : a))
}

// The wikilink whose "[[" is at `i` of `atoms` (its "]]" at `end`, its "|"
// at `bar`, -1 for none, and its target): the copy reads wikilinks in the
// note as written, up to the first "]]" of its line, so the note's own
// wikilinks (`note.wikilinks`) say where each ends in the shown text, which
// decodes references ("&#93;"): "[[" shown where the note has none is text.
function wikilinkAt (atoms, i, note) {
  // The text after the "[[", white space as one space, each character with
  // its atom.
  const text = []
  const longest = note.wikilinks.reduce((n, w) => Math.max(n, w.inner.length), 0) + 2
  for (let k = i + 2; k < atoms.length && text.length < longest; k++) {
    const t = ch(atoms[k]) ?? variantText(atoms[k].options[0].atoms)
    for (const c of t) {
      if (/\s/.test(c) && text.length && text[text.length - 1][0] === ' ') continue
      text.push([/\s/.test(c) ? ' ' : c, k])
    }
  }
  // (emphasis marks may pair otherwise in the note than in the wikilink)
  const through = (inner) => {
    let a = 0
    let b = 0
    while (a < inner.length) {
      if (b < text.length && inner[a] === text[b][0]) { a++; b++ } else if (/[*_~]/.test(inner[a])) a++
      else if (b < text.length && /[*_~]/.test(text[b][0])) b++
      else return -1
    }
    return b
  }
  for (const w of note.wikilinks) {
    const at = through(w.inner)
    const end = text[at]?.[1]
    if (at < 0 || end === undefined || atoms[end] !== ']' || atoms[end + 1] !== ']') continue
    const barAt = w.target.length < w.inner.length ? through(w.target) : -1
    const bar = barAt >= 0 ? text[barAt]?.[1] : -1
    if (w.target.length < w.inner.length && atoms[bar] !== '|') continue
    return { end, bar, target: w.targetRaw, label: w.labelRaw }
  }
  return null
}

// The wikilinks of a note as the copy reads them: "[[…]]" up to the first
// "]]" of a line, outside fenced blocks and code spans; each with its inner
// text and its target's as shown (references decoded, Markdown read).
function noteWikilinks (source) {
  const out = []
  let fence = null
  for (const line of source.split('\n')) {
    const f = /^[ \t>]*(`{3,}|~{3,})/.exec(line)
    if (fence) {
      if (f && f[1][0] === fence[0] && f[1].length >= fence.length) fence = null
      continue
    }
    if (f) { fence = f[1]; continue }
    // Code spans out (a run of backticks up to the same run).
    const prose = line.replace(/(`+)[^]*?\1/g, (m) => ' '.repeat(m.length))
    for (let at = prose.indexOf('[['); at >= 0; at = prose.indexOf('[[', at + 2)) {
      const close = prose.indexOf(']]', at + 2)
      if (close < 0) break
      const inner = line.slice(at + 2, close)
      const barAt = inner.indexOf('|')
      const target = barAt >= 0 ? inner.slice(0, barAt) : inner
      // (as each reading shows it)
      for (const readers of [VITEPRESS_HTML, MARKDOWN_IT_HTML]) {
        useHtmlReaders(readers)
        try {
          out.push({ inner: inlineText(inner), target: inlineText(target), targetRaw: target,
            labelRaw: barAt >= 0 ? inner.slice(barAt + 1) : inner })
        } finally {
          useHtmlReaders(VITEPRESS_HTML)
        }
      }
      at = close
    }
  }
  return out
}

// A text read as Markdown of one line, as shown: references decoded,
// escapes taken, white space as one space (at either end too).
function inlineText (text) {
  md.core.ruler.disable('curly_attributes')
  try {
    let out = ''
    for (const t of htmlTokens(md.renderInline(text))) if (t.text !== undefined && !t.raw) out += decode(t.text)
    return out.replace(/\s+/g, ' ')
  } finally {
    md.core.ruler.enable('curly_attributes')
  }
}

// Whether the "<" at `i` opens a line of code: only indentation and the
// markers of quotes, list items or a footnote's definition before it on its
// line (in a code span, whose line breaks are spaces: after white space or
// at its start).
function opensLine (atoms, i) {
  let before = ''
  for (let k = i - 1; k >= 0; k--) {
    const c = ch(atoms[k])
    if (c === undefined || c === '\n' || !atoms[k].code) break
    before = c + before
  }
  const start = before.startsWith('[^') ? before.slice(before.indexOf(']:') + 2) : before
  return /^[ \t>\-*+0-9.)]*$/.test(start) || (atoms[i].code === 'inline' && /\s$/.test(before))
}

// ---- matching -------------------------------------------------------------------

const isSpace = (c) => /\s/.test(c) && c !== '\u2060'
const normalize = (s) => s.replace(/\s+/g, ' ').trim()

// The text of a shown block, white space as one space (in code: as written,
// lines without trailing white space, no blank lines at either end).
function shownText (block) {
  const text = block.atoms.map((a) => a.c ?? a).join('')
  if (block.kind === 'code') return codeText(text)
  return normalize(text)
}
// The text of a block of code as compared: no blanks ending its lines, no
// blank lines around it.
function codeText (text) {
  return text.replace(/[ \t\r]+$/gm, '').replace(/^\n+|\n+$/g, '')
}

// Whether `shown` is what the atoms can show; the named options taken (and
// the recognised faults) on the way, or null. `loose` also lets the page
// show what no option names but a fault of a shape the judge knows: an
// escape's backslash, backticks of a code span, emphasis marks taken or
// lost (tried only where a block showed otherwise).
function matchAtoms (atoms, shownText, code, loose = false) {
  // (by code points, as the atoms are)
  const shown = Array.from(shownText)
  const failed = new Set()
  let steps = 0
  const refRe = /^&(#[xX][0-9a-fA-F]{1,6}|#\d{1,7}|[A-Za-z][A-Za-z0-9]{1,31});/
  const at = (seq, i, pos, sp, k, top) => {
    while (i < seq.length) {
      if (++steps > 2000000) return null
      const key = top ? (i * (shown.length + 1) + pos) * 2 + (sp ? 1 : 0) : -1
      if (top && failed.has(key)) return null
      const found = step(seq, i, pos, sp, k, top)
      if (found !== undefined) {
        if (found === null && top) failed.add(key)
        return found
      }
      // (a character matched: go on)
      const a = seq[i]
      const c = ch(a)
      if (!code && isSpace(c)) {
        if (!(sp || pos === 0 || pos === shown.length)) pos++
        sp = true
      } else {
        pos++
        sp = false
      }
      i++
    }
    return k(pos, sp)
  }
  const fault = (name, rest) => (rest ? [{ name, fault: true }, ...rest] : null)
  // One atom: undefined where it is a character that matches (the caller
  // goes on), else what the rest gives.
  const step = (seq, i, pos, sp, k, top) => {
    const a = seq[i]
    if (typeof a === 'object' && a.options) {
      for (const [n, opt] of a.options.entries()) {
        const found = at(opt.atoms, 0, pos, sp, (p, s) => at(seq, i + 1, p, s, k, top), false)
        if (!found) continue
        // (a link that must stay one, shown as its label: the page must
        // hold it as a link)
        const link = n === 0 ? a.link : opt.wikilink
        return opt.name || link ? [{ name: opt.name, fault: Boolean(opt.fault), link }, ...found] : found
      }
      return null
    }
    const c = ch(a)
    if (!code && isSpace(c)) {
      if (sp || pos === 0 || pos === shown.length) return undefined
      return shown[pos] === ' ' ? undefined : tryLoose(seq, i, pos, sp, k, top, c)
    }
    if (shown[pos] === c) return undefined
    // A character shown as its reference ("&#123;" for "{").
    if (shown[pos] === '&') {
      const ref = refRe.exec(shown.slice(pos, pos + 40).join(''))
      if (ref && decode(ref[0]) === c) {
        const rest = fault('character-reference', at(seq, i + 1, pos + ref[0].length, false, k, top))
        if (rest) return rest
      }
    }
    return tryLoose(seq, i, pos, sp, k, top, c)
  }
  const tryLoose = (seq, i, pos, sp, k, top, c) => {
    if (!loose) return null
    const s = shown[pos]
    // An escape's backslash shown.
    if (s === '\\' && shown[pos + 1] === c && /[!-/:-@[-`{-~]/.test(c)) {
      const rest = fault('escape-shown', at(seq, i + 1, pos + 2, false, k, top))
      if (rest) return rest
    }
    // Backticks shown, or lost.
    if (s === '`') {
      const rest = fault('backticks-shown', at(seq, i, pos + 1, false, k, top))
      if (rest) return rest
    }
    // Emphasis marks read otherwise: shown where markdown-it takes them, or
    // taken where it shows them.
    if (!code && /[*_~]/.test(c)) {
      const rest = fault('emphasis-changed', at(seq, i + 1, pos, sp, k, top))
      if (rest) return rest
    }
    if (s !== undefined && /[*_~]/.test(s)) {
      const rest = fault('emphasis-changed', at(seq, i, pos + 1, false, k, top))
      if (rest) return rest
    }
    return null
  }
  return at(atoms, 0, 0, true, (pos) => (pos === shown.length ? [] : null), true)
}

// The atoms of a note's block as code (white space as written) or text.
function noteAtoms (block) {
  if (block.kind !== 'code') return block.atoms
  // Code: no blank lines at either end, lines without trailing white space.
  // (behind choices, as the tags around the code are)
  const atoms = [...block.atoms]
  const isBlank = (a) => /^\s$/.test(ch(a) ?? '')
  // (blank lines before the first: up to the last line feed of the white
  // space opening it)
  let lastFeed = -1
  for (let k = 0; k < atoms.length && (isBlank(atoms[k]) || atoms[k].options); k++) {
    if (ch(atoms[k]) === '\n') lastFeed = k
  }
  for (let k = lastFeed; k >= 0; k--) if (isBlank(atoms[k])) atoms.splice(k, 1)
  for (let k = atoms.length - 1; k >= 0 && (isBlank(atoms[k]) || atoms[k].options); k--) {
    if (isBlank(atoms[k])) atoms.splice(k, 1)
  }
  const out = []
  for (let i = 0; i < atoms.length; i++) {
    const c = atoms[i].c ?? atoms[i]
    if (c === ' ' || c === '\t' || c === '\r') {
      let j = i
      while (j < atoms.length && /^[ \t\r]$/.test(atoms[j].c ?? atoms[j])) j++
      if (j === atoms.length || (atoms[j].c ?? atoms[j]) === '\n') { i = j - 1; continue }
    }
    out.push(atoms[i])
  }
  return out
}

// A note's block against a shown one: the options taken, or null.
function matchBlock (expected, shown, loose = false) {
  if (!kindsMatch(expected.kind, shown.kind)) return null
  for (const variant of expected.variants) {
    const found = matchAtoms(noteAtoms({ kind: expected.kind, atoms: variant.atoms }), shown.text,
      expected.kind === 'code', loose)
    if (found) return variant.name ? [{ name: variant.name }, ...found] : found
  }
  return null
}
const kindsMatch = (a, b) => a === b

// ---- the pages --------------------------------------------------------------------

function walkMarkdown (root, below = '') {
  const out = []
  let entries
  try { entries = fs.readdirSync(path.join(root, below), { withFileTypes: true }) } catch { return out }
  for (const e of entries) {
    const rel = below ? below + '/' + e.name : e.name
    if (e.isDirectory()) out.push(...walkMarkdown(root, rel))
    else if (e.isFile() && e.name.endsWith('.md')) out.push(rel)
  }
  return out.sort()
}

// The copy writes a page name's characters the site cannot serve as "~" and
// two hexadecimal digits ("~" itself among them).
function noteOfPage (page) {
  const bytes = []
  const raw = Buffer.from(page, 'utf8')
  for (let i = 0; i < raw.length; i++) {
    if (raw[i] === 0x7e && i + 2 < raw.length && /^[0-9A-F]{2}$/.test(raw.toString('latin1', i + 1, i + 3))) {
      bytes.push(parseInt(raw.toString('latin1', i + 1, i + 3), 16))
      i += 2
    } else bytes.push(raw[i])
  }
  return Buffer.from(bytes).toString('utf8')
}

// A page as a link names it: without ".md" or ".html", a folder's index as
// the folder.
const pageKey = (page) => page.replace(/\.(md|html)$/, '').replace(/(^|\/)index$/, '').replace(/\/$/, '')

const wiki = path.join(docs, 'wiki')
const specsPages = path.join(docs, 'specs')
const dist = path.join(docs, '.vitepress', 'dist')
// (by default the built site where there is one)
options.modes ??= [fs.existsSync(dist) ? 'built' : 'rendered']
const specsSource = options.specs ?? path.join(knowledge, '..', 'openspec', 'specs')

const pageOfNote = new Map()
for (const page of walkMarkdown(wiki)) pageOfNote.set(noteOfPage(page), page)
const notes = walkMarkdown(knowledge).filter((n) => !n.startsWith('_templates/'))
// Published notes' pages by their keys ("wiki/t/b").
const publishedKeys = new Set([...pageOfNote.values()].map((p) => 'wiki/' + pageKey(p)))
// The wikilink index the copy builds: a note's path without ".md", and its
// last name where no note listed before took it.
const wikilinkIndex = new Map()
for (const note of [...pageOfNote.keys()].sort()) {
  const key = note.replace(/\.md$/, '')
  const last = key.split('/').pop()
  if (!wikilinkIndex.has(last)) wikilinkIndex.set(last, note)
}
for (const note of pageOfNote.keys()) wikilinkIndex.set(note.replace(/\.md$/, ''), note)

// The site path ("wiki/t/b") an address leads to from the page `from`
// ("wiki/t/a.md"), or null off the site.
function sitePath (from, href) {
  if (/^[a-z][a-z0-9+.-]*:|^\/\//i.test(href)) return null
  let file = href.replace(/[#?].*$/, '')
  try { file = decodeURIComponent(file) } catch {}
  if (file === '') return null
  const abs = file.startsWith('/') ? file : path.posix.join(path.posix.dirname('/' + from), file)
  return path.posix.normalize(abs).replace(/^\/+/, '')
}

// What the judge needs of a note to read its links.
function noteContext (note, page) {
  return {
    // What a link must stay: a published note's page key, an address off
    // the site, a fragment; null where the copy may make it text.
    linkTarget (dest, href) {
      if (href === undefined) return null
      if (/^[a-z][a-z0-9+.-]*:\/\//i.test(href) || /^mailto:/i.test(href)) return { offsite: href }
      if (href.startsWith('#')) return { fragment: href }
      if (page === null || dest === undefined || /^[a-z][a-z0-9+.-]*:|^\/|^#|^\?/i.test(dest.replace(/^</, ''))) {
        return null
      }
      let file = dest.replace(/^<|>$/g, '').replace(/[#?].*$/, '')
      try { file = decodeURIComponent(file) } catch {}
      if (file === '') return null
      const rel = path.posix.normalize(path.posix.join(path.posix.dirname(note), file))
      if (rel.startsWith('../')) return null
      const base = rel.replace(/\.(md|html)$/, '').replace(/\/$/, '/index')
      for (const candidate of [base + '.md', base + '/index.md']) {
        const target = pageOfNote.get(candidate)
        if (target) return { page: 'wiki/' + pageKey(target) }
      }
      return null
    },
    wikilinkTarget (target) {
      let key = target.split('#')[0].trim()
      while (key.endsWith('.md')) key = key.slice(0, -3)
      const found = wikilinkIndex.get(key)
      return found ? { page: 'wiki/' + pageKey(pageOfNote.get(found)) } : null
    }
  }
}

// The pages to judge: each note's and each spec's, with its original.
const pages = []
let unpublished = 0
for (const note of notes) {
  const page = pageOfNote.get(note)
  if (page === undefined) { unpublished++; continue }
  pages.push({ name: note, original: path.join(knowledge, note), page: 'wiki/' + page, note })
}
if (fs.existsSync(specsSource)) {
  for (const name of fs.readdirSync(specsSource).sort()) {
    const original = path.join(specsSource, name, 'spec.md')
    const copied = path.join(specsPages, name + '.md')
    if (fs.existsSync(original) && fs.existsSync(copied)) {
      pages.push({ name: `openspec/specs/${name}/spec.md`, original, page: 'specs/' + name + '.md', note: null })
    }
  }
}

// The blocks a note shows: VitePress's rendering, and the same without its
// attribute lists (kept as text by the copy); each block with the variants
// its text may take.
// The note's readings: VitePress's and markdown-it's readers of HTML,
// attribute lists read (as VitePress does) or left as text (the copy's
// intended form), each with the name of the form the page then shows.
const READINGS = [
  { html: 'vitepress', attributes: true, name: null },
  { html: 'markdown-it', attributes: true, name: null },
  { html: 'vitepress', attributes: false, name: 'attribute-list' },
  { html: 'markdown-it', attributes: false, name: 'attribute-list' }
]

// The blocks a note shows: a block for each block of any reading, in the
// order of the lines they open, each with its text in every reading that
// holds it (the same line, kind and place on it); one that some reading
// lacks may be left out.
function noteBlocks (text, page, ctx) {
  renderNote.definitions = new Set()
  noteBlocks.sources = []
  const readings = READINGS.filter((r) => r.attributes || text.includes('{'))
    .filter((r) => r.html === 'vitepress' || /<|&/.test(text))
  const groups = new Map()
  const order = []
  const read = new Map() // the blocks of each HTML met (most readings agree)
  for (const reading of readings) {
    const seen = new Map()
    const html = renderNote(text, page, reading)
    if (!read.has(html)) {
      // (the HTML blocks of this reading: where each stands is read with
      // its blocks)
      ctx.sources = renderNote.sources
      read.set(html, htmlBlocks(html, ctx))
      for (const source of ctx.sources) {
        if (source.place !== null && !noteBlocks.sources.some((s) => s.line === source.line &&
          s.end === source.end && s.place === source.place && s.text === source.text)) noteBlocks.sources.push(source)
      }
      ctx.sources = null
    }
    for (const b of read.get(html)) {
      const base = `${b.line}\u0000${b.kind}\u0000${b.place}`
      const n = seen.get(base) ?? 0
      seen.set(base, n + 1)
      const key = `${base}\u0000${n}`
      if (!groups.has(key)) {
        groups.set(key, { ...b, variants: [], readings: 0, optional: b.optional })
        order.push(key)
      }
      const group = groups.get(key)
      group.readings++
      group.optional = group.optional && b.optional
      if (!group.variants.some((v) => v.atoms === b.atoms || sameAtoms(v.atoms, b.atoms))) {
        group.variants.push({ name: reading.name, atoms: b.atoms })
      }
    }
  }
  // (by the line each opens, blocks of one line in the order read)
  const lineOf = (key) => groups.get(key).line ?? -1
  const blocks = order.map((key, at) => [key, at]).sort((x, y) => (lineOf(x[0]) - lineOf(y[0])) || (x[1] - y[1]))
    .map(([key]) => groups.get(key))
  for (const b of blocks) if (b.readings < readings.length) b.optional = true
  return blocks
}
const sameAtoms = (a, b) => a.length === b.length && JSON.stringify(a) === JSON.stringify(b)

// The shown blocks of a page: the built page's content, or VitePress's
// rendering of the copy; null where neither is there.
function shownBlocks (page, copied, mode) {
  if (mode === 'built') {
    const built = path.join(dist, page.replace(/\.md$/, '.html'))
    if (!fs.existsSync(built)) return null
    const content = vpDocContent(fs.readFileSync(built, 'utf8'))
    if (content === null) return null
    return { built: true, html: content, blocks: htmlBlocks(content, null) }
  }
  let html
  try {
    html = renderCopy(copied, page)
  } catch (error) {
    // The build publishes such a page as plain text.
    return { plain: error.message }
  }
  return { built: false, html, blocks: htmlBlocks(html, null) }
}

// The HTML of the built page's content: the inside of its .vp-doc element.
function vpDocContent (html) {
  const start = html.search(/<div[^>]*class="[^"]*\bvp-doc\b[^"]*"[^>]*>/)
  if (start < 0) return null
  const open = html.indexOf('>', start) + 1
  let depth = 1
  const re = /<(\/?)div\b[^>]*>/g
  re.lastIndex = open
  for (let m = re.exec(html); m; m = re.exec(html)) {
    depth += m[1] ? -1 : 1
    if (depth === 0) return html.slice(open, m.index)
  }
  return html.slice(open)
}

// The note's blocks against the page's, in order: the longest run of
// matched pairs, then what is left of each side paired in order by kind.
function align (expected, shown) {
  const n = expected.length
  const m = shown.length
  const memo = new Map()
  const matchAt = (i, j) => {
    const key = i * (m + 1) + j
    if (!memo.has(key)) memo.set(key, matchBlock(expected[i], shown[j]))
    return memo.get(key)
  }
  // Equal ends first; then a table of the longest common subsequence.
  let lo = 0
  const pairs = []
  while (lo < n && lo < m && matchAt(lo, lo)) { pairs.push([lo, lo]); lo++ }
  let hiE = n
  let hiS = m
  const tail = []
  while (hiE > lo && hiS > lo && matchAt(hiE - 1, hiS - 1)) { tail.push([hiE - 1, hiS - 1]); hiE--; hiS-- }
  const rows = hiE - lo
  const cols = hiS - lo
  if (rows > 0 && cols > 0 && rows * cols <= 400000) {
    const table = Array.from({ length: rows + 1 }, () => new Int32Array(cols + 1))
    for (let i = rows - 1; i >= 0; i--) {
      for (let j = cols - 1; j >= 0; j--) {
        const skip = Math.max(table[i + 1][j], table[i][j + 1])
        table[i][j] = matchAt(lo + i, lo + j) ? Math.max(skip, table[i + 1][j + 1] + 1) : skip
      }
    }
    let i = 0
    let j = 0
    while (i < rows && j < cols) {
      if (matchAt(lo + i, lo + j) && table[i][j] === table[i + 1][j + 1] + 1) {
        pairs.push([lo + i, lo + j])
        i++
        j++
      } else if (table[i + 1][j] >= table[i][j + 1]) i++
      else j++
    }
  }
  pairs.push(...tail.reverse())
  return pairs.map(([i, j]) => ({ i, j, found: matchAt(i, j) }))
}

// Which shape a difference of two blocks has, where the judge knows it.
function faultShape (expected, shown, note) {
  // A reference definition shown as a line: "[label]: …" of one of the
  // note's labels (its escapes taken or not).
  if (shown && shown.text.startsWith('[')) {
    const unescape = (s) => s.replace(/\\([!-/:-@[-`{-~])/g, '$1').replace(/`/g, '')
    for (let at = shown.text.indexOf(']:'); at > 0; at = shown.text.indexOf(']:', at + 1)) {
      const label = unescape(md.utils.normalizeReference(shown.text.slice(1, at)))
      if (note.definitions.some((d) => unescape(d) === label)) return 'definition-shown'
    }
  }
  if (!shown) return 'block-missing'
  // An HTML comment the note leaves open (which hides the rest of its
  // block) shown as text.
  if ((!expected || expected.optional) && /^<!--/.test(shown.text)) return 'comment-as-text'
  if (!expected) return 'block-added'
  // The end tag of the copy's guard, shown at the end of a block of code
  // the note leaves open.
  if (expected.kind === 'code' && /\n<\/div>$/.test(shown.text) &&
    matchBlock(expected, { ...shown, text: shown.text.replace(/\n+<\/div>$/, '') }, true)) return 'guard-shown'
  // Brackets markdown-it reads as text ("[a](b c)", no link) taken away
  // as a link's made text would be.
  const written = normalize(variantText(expected.variants[0].atoms))
  if (/\[[^\]]*\]\([^)]*\)/.test(written) &&
    normalize(written.replace(/\[([^\]]*)\]\(([^)]*)\)/g, '$1 ($2)')) === shown.text) return 'brackets-taken'
  // An alert's title, which VitePress shows as written: any rewrite shows.
  if (expected.place.endsWith('alert title')) return 'alert-title'
  // A wikilink whose "|" markdown-it reads as the edge of a table's cell.
  if (expected.kind === 'cell') {
    const text = variantText(expected.variants[0].atoms)
    if (note.wikilinks.some((w) => w.target.length < w.inner.length &&
      (text.includes('[[' + w.target.trim()) || text.includes(w.inner.slice(w.target.length + 1).trim() + ']]')))) {
      return 'wikilink-across-cells'
    }
  }
  return 'text'
}

// The note's blocks with, for each HTML block of the note that the page
// shows as a block of code of its source (html-block-source), that block
// of code in place of the blocks the HTML block shows: where the page holds
// more blocks of code of that text in that list or quote than the note
// holds, one for each block of the note's of that text, in order.
function withSources (expected, shown, sources) {
  if (!sources?.length) return expected
  const key = (place, text) => `${place}\u0000${text}`
  const spare = new Map()
  for (const s of shown) if (s.kind === 'code') spare.set(key(s.place, s.text), (spare.get(key(s.place, s.text)) ?? 0) + 1)
  if (!spare.size) return expected
  for (const e of expected) {
    const k = key(e.place, codeText(variantText(e.variants[0].atoms)))
    if (e.kind === 'code' && spare.has(k)) spare.set(k, spare.get(k) - 1)
  }
  let out = expected
  const taken = []
  for (const source of [...sources].sort((a, b) => a.line - b.line || b.end - a.end)) {
    const k = key(source.place, source.text)
    if (!(spare.get(k) > 0)) continue
    // (blocks of readings that delimit the note's HTML otherwise overlap)
    if (taken.some((t) => source.line < t.end && t.line < source.end)) continue
    spare.set(k, spare.get(k) - 1)
    taken.push(source)
    const inside = (b) => b.line !== undefined && b.line !== null && b.line >= source.line && b.line < source.end
    let at = out.findIndex((b) => (b.line ?? -1) >= source.line)
    if (at < 0) at = out.length
    const block = { kind: 'code', place: source.place, line: source.line, html: false, atoms: [], links: [],
      images: [], readings: 1, optional: false, variants: [{ name: 'html-block-source', atoms: chars(source.text, 'pre') }] }
    out = [...out.slice(0, at).filter((b) => !inside(b)), block, ...out.slice(at).filter((b) => !inside(b))]
  }
  return out
}

// The note's blocks, read once for every way its page is judged.
const expectedCache = new Map()
function expectedOf (item) {
  if (!expectedCache.has(item.name)) {
    const original = fs.readFileSync(item.original, 'utf8')
    const ctx = noteContext(item.note ?? '', item.note === null ? null : item.page)
    try {
      ctx.wikilinks = noteWikilinks(original)
      const expected = noteBlocks(original, item.page, ctx)
      ctx.definitions = [...renderNote.definitions]
      ctx.htmlSources = noteBlocks.sources
      expectedCache.set(item.name, { expected, ctx })
    } catch (error) {
      expectedCache.set(item.name, { error })
    }
  }
  return expectedCache.get(item.name)
}

const short = (s, n = 200) => (s.length <= n ? s : s.slice(0, n / 2) + ' … ' + s.slice(-n / 2))
const show = (s) => JSON.stringify(short(s)).slice(1, -1)

// Every page judged one way ("rendered": VitePress's rendering of the
// copied page; "built": the built site's page): each page's result, its
// lines and the counts.
function judgeAll (mode) {
  const counts = { pages: 0, blocks: 0, same: 0, intended: 0, fault: 0, known: 0, plain: 0, missing: 0, unjudged: 0 }
  const intendedCounts = {}
  const faultCounts = {}
  const knownCounts = {}
  let noteLinks = 0
  let noteLinksKept = 0
  const lines = []
  const results = []
  for (const item of pages) {
    const copiedFile = path.join(docs, item.page)
    const copied = fs.readFileSync(copiedFile, 'utf8')
    const result = { page: item.page, source: item.name, mode, kind: 'same', intended: {}, faults: [], blocks: 0 }
    results.push(result)
    counts.pages++
    if (copied.startsWith('<pre v-pre>')) {
      result.kind = 'plain'
      counts.plain++
      lines.push(`plain\t${item.name}`)
      continue
    }
    const shown = shownBlocks(item.page, copied, mode)
    if (shown?.plain) {
      result.kind = 'plain'
      counts.plain++
      lines.push(`plain\t${item.name}\t(VitePress cannot render the page: ${shown.plain})`)
      continue
    }
    if (shown === null) {
      result.kind = 'missing'
      counts.missing++
      lines.push(`missing\t${item.name}\t(no built page for ${item.page})`)
      continue
    }
    const note = expectedOf(item)
    const { ctx, error } = note
    if (error) {
      // A note VitePress's renderer stops on shows nothing to compare.
      result.kind = 'unjudged'
      counts.unjudged++
      lines.push(`unjudged\t${item.name}\t(VitePress cannot render the note: ${error.message})`)
      continue
    }
    for (const b of shown.blocks) b.text = shownText(b)
    result.blocks = note.expected.length
    counts.blocks += note.expected.length
    const expected = withSources(note.expected, shown.blocks, ctx.htmlSources)
    const pairs = align(expected, shown.blocks)
    const out = []
    const fault = (shape, block, note, page) => {
      result.faults.push({ shape, block, note, page })
    }
    const intended = (name) => { result.intended[name] = (result.intended[name] || 0) + 1 }
    let ei = 0
    let si = 0
    const gap = (toE, toS) => {
      // What lies between two matched pairs: paired by kind in order (the
      // longest such run), each side's leftovers missing or added.
      const es = expected.slice(ei, toE)
      const ss = []
      let definitions = false // whether a definition shows here: the rest follows from it
      for (const s of shown.blocks.slice(si, toS)) {
        if (faultShape(null, s, ctx) === 'definition-shown') {
          fault('definition-shown', describe(s), '', s.text)
          definitions = true
        } else ss.push(s)
      }
      // An HTML block of the note shown otherwise (its tag as text, its lines
      // read as Markdown): whatever differs around it is of that shape.
      const tag = /<\/?[A-Za-z][\w.:-]*/
      const html = es.some((e) => e.html) || ss.some((s) => {
        const m = tag.exec(s.text)
        return m && !es.some((e) => variantText(e.variants[0].atoms).includes(m[0]))
      })
      const comment = ss.some((s) => /^<!--/.test(s.text))
      // (a definition shown as a line takes the lines after it into its
      // paragraph)
      const shapeOf = (shape) => (definitions && ['text', 'block-added', 'block-missing'].includes(shape)
        ? 'definition-shown' : shape)
      for (const [e, s] of pairByKind(es, ss)) {
        if (e && s) {
          // (an alert's title, a block of the note's HTML: no looser reading)
          const title = e.place.endsWith('alert title')
          const found = title || e.html ? null : matchBlock(e, s, true)
          if (found) record(found, e, s)
          else {
            const shape = faultShape(e, s, ctx)
            fault((html || e.html) && !title && shape !== 'guard-shown' ? 'html-block-as-markdown' : shapeOf(shape),
              describe(e), variantText(e.variants[0].atoms), s.text)
          }
        } else if (s) {
          // (after an HTML comment the note leaves open, its hidden blocks)
          const shape = faultShape(null, s, ctx)
          fault(comment && shape === 'block-added' ? 'comment-as-text'
            : html ? 'html-block-as-markdown' : shapeOf(shape), describe(s), '', s.text)
        } else if (!e.optional) {
          fault(html ? 'html-block-as-markdown' : shapeOf('block-missing'), describe(e),
            variantText(e.variants[0].atoms), '')
        }
      }
    }
    const record = (found, e, s) => {
      const faults = new Map()
      for (const f of found) {
        if (f.fault) faults.set(f.name, (faults.get(f.name) || 0) + 1)
        else if (f.name) intended(f.name)
      }
      for (const [shape] of faults) fault(shape, describe(e), variantText(e.variants[0].atoms), s.text)
      checkLinks(e, s, found)
    }
    const checkLinks = (e, s, found) => {
      // Links that must stay links: to a published note, off the site, to a
      // fragment (wikilinks to a published note among them).
      const wanted = found.filter((f) => f.link).map((f) => f.link)
      const live = s.links.map((l) => l.href)
      // (a tag of the note's shown as text takes its link with it)
      let tagsShown = found.filter((f) => f.name === 'tag-as-text').length
      for (const target of wanted) {
        if (target.page) noteLinks++
        const at = live.findIndex((href) => target.page ? pageOfHref(item.page, href) === target.page
          : target.offsite ? href === target.offsite : href.startsWith('#'))
        if (at >= 0) {
          live.splice(at, 1)
          if (target.page) noteLinksKept++
        } else if (target.own && tagsShown > 0) {
          tagsShown--
        } else {
          fault('link-made-text', describe(e), `link to ${target.page ?? target.offsite ?? target.fragment}`, s.text)
        }
      }
    }
    for (const { i, j, found } of pairs) {
      gap(i, j)
      record(found, expected[i], shown.blocks[j])
      ei = i + 1
      si = j + 1
    }
    gap(expected.length, shown.blocks.length)
    if (shown.built) checkAddresses(item.page, shown.html, fault)
    for (const f of result.faults) if (isKnown(f)) f.known = true
    const faultsHere = result.faults.filter((f) => !f.known)
    const knownHere = result.faults.filter((f) => f.known)
    for (const f of faultsHere) faultCounts[f.shape] = (faultCounts[f.shape] || 0) + 1
    for (const f of knownHere) knownCounts[f.shape] = (knownCounts[f.shape] || 0) + 1
    for (const [name, n] of Object.entries(result.intended)) intendedCounts[name] = (intendedCounts[name] || 0) + n
    result.kind = faultsHere.length ? 'fault' : knownHere.length ? 'known'
      : Object.keys(result.intended).length ? 'intended' : 'same'
    counts[result.kind]++
    for (const f of result.faults) {
      out.push(`  ${f.known ? 'known ' : ''}fault ${f.shape}: ${f.block}: ` +
        `markdown-it «${show(f.note)}» page «${show(f.page)}»`)
    }
    for (const [name, n] of Object.entries(result.intended)) {
      out.push(`  intended ${name}${n > 1 ? ` (${n} times)` : ''}`)
    }
    lines.push(`${result.kind}\t${item.name}`)
    if (options.shown) lines.push(`  shown: ${shown.blocks.map((b) => b.text.replace(/\n/g, '\\n')).join(' | ')}`)
    lines.push(...out)
  }
  const list = (o) => Object.entries(o).sort((a, b) => b[1] - a[1]).map(([k, v]) => `${k} ${v}`).join(', ')
  const faultTotal = Object.values(faultCounts).reduce((a, b) => a + b, 0)
  const knownTotal = Object.values(knownCounts).reduce((a, b) => a + b, 0)
  const summary = `page-text (${mode}): ${counts.pages} pages (${unpublished} notes unpublished), ` +
    `${counts.blocks} blocks; same ${counts.same}, intended ${counts.intended}, fault ${counts.fault}, ` +
    `known ${counts.known}, plain-text fallback ${counts.plain}, missing ${counts.missing}, ` +
    `unjudged ${counts.unjudged}; intended: ${list(intendedCounts) || 'none'}; ` +
    `faults ${faultTotal}: ${list(faultCounts) || 'none'}; ` +
    `known faults ${knownTotal}: ${list(knownCounts) || 'none'}; ` +
    `links to published notes kept ${noteLinksKept} of ${noteLinks}`
  return { mode, lines, results, summary, counts, intended: intendedCounts, faults: faultCounts, known: knownCounts,
    noteLinks, noteLinksKept, faultTotal }
}

// Two runs of blocks paired by kind, in order: [note's, page's] with
// null for a block of one side alone.
function pairByKind (es, ss) {
  const table = Array.from({ length: es.length + 1 }, () => new Int32Array(ss.length + 1))
  for (let i = es.length - 1; i >= 0; i--) {
    for (let j = ss.length - 1; j >= 0; j--) {
      table[i][j] = kindsMatch(es[i].kind, ss[j].kind) ? table[i + 1][j + 1] + 1
        : Math.max(table[i + 1][j], table[i][j + 1])
    }
  }
  const out = []
  let i = 0
  let j = 0
  while (i < es.length || j < ss.length) {
    if (i < es.length && j < ss.length && kindsMatch(es[i].kind, ss[j].kind)) out.push([es[i++], ss[j++]])
    else if (j < ss.length && (i === es.length || table[i][j + 1] >= table[i + 1][j])) out.push([null, ss[j++]])
    else out.push([es[i++], null])
  }
  return out
}

function describe (block) {
  return (block.place ? block.place + ' > ' : '') + block.kind
}
function variantText (atoms) {
  return atoms.map((a) => (a.options ? variantText(a.options[0].atoms) : a.c ?? a)).join('')
}

// The site path a page's link leads to, as a page key ("wiki/t/b").
function pageOfHref (page, href) {
  const site = sitePath(page, href)
  return site === null ? null : pageKey(site)
}

// The built page's images must load and its links lead somewhere: an
// address of the site names a file of the built site.
function checkAddresses (page, html, fault) {
  const root = htmlTree(html)
  const visit = (node) => {
    for (const child of node.children || []) {
      if (!child.tag) continue
      const attr = child.tag === 'img' ? 'src' : child.tag === 'a' ? 'href' : null
      if (attr && child.attrs[attr] !== undefined && !vitepressAddition(child)) {
        const address = child.attrs[attr].trim()
        const site = address.startsWith('#') ? null : sitePath(page, address)
        if (site !== null && !servedFile(site)) {
          fault(child.tag === 'img' ? 'broken-image' : 'dead-link', child.tag, '', child.source)
        }
      }
      visit(child)
    }
  }
  visit(root)
}
function servedFile (site) {
  const file = path.join(dist, site)
  for (const candidate of [file, file + '.html', path.join(file, 'index.html')]) {
    try { if (fs.statSync(candidate).isFile()) return true } catch {}
  }
  return false
}

// ---- the report -------------------------------------------------------------------

const judged = options.modes.map(judgeAll)
const faultTotal = judged.reduce((n, j) => n + j.faultTotal, 0)
const plainTotal = judged.reduce((n, j) => n + j.counts.plain, 0)
let text = ''
for (const j of judged) {
  if (options.json) {
    text += j.results.map((r) => JSON.stringify(r)).join('\n') + (j.results.length ? '\n' : '')
  } else {
    text += (judged.length > 1 ? `# ${j.mode}\n` : '') + j.lines.join('\n') + '\n'
  }
}
if (options.json) {
  for (const j of judged) {
    const { lines, results, ...counts } = j
    text += JSON.stringify(counts) + '\n'
  }
} else if (detailsFile) {
  text += judged.map((j) => j.summary).join('\n') + '\n'
}
if (detailsFile) fs.writeFileSync(detailsFile, text)
else process.stdout.write(text)
if (!options.json || detailsFile) process.stdout.write(judged.map((j) => j.summary).join('\n') + '\n')
// (an exit code, not an exit: what was written to a pipe must reach it)
process.exitCode = faultTotal > 0 || (options.plainIsFault && plainTotal > 0) ? 1 : 0
