// Compares the text a reader sees on each built page of the site's notes with
// the text of markdown-it's rendering of the note itself, as VitePress reads
// it ({html: true, linkify: true}, front matter removed as gray-matter does).
//
// Usage: node page_text.mjs [--shown] NODE_MODULES KNOWLEDGE DOCS [DETAILS]
//   --shown       also print each page's shown text ("  shown: ...")
//   NODE_MODULES  a folder holding markdown-it (and its "entities")
//   KNOWLEDGE     the notes (knowledge/)
//   DOCS          the site's docs folder: the copied pages in DOCS/wiki, the
//                 built ones in DOCS/.vitepress/dist/wiki
//   DETAILS       where to write each note's differences (default: standard
//                 output only gets the per-note lines)
//
// Prints one line per note, "<kind>\t<note>", each difference below it
// indented, then the counts by kind. Kinds:
//   same         the texts are equal
//   intended     every difference is one the copy or VitePress makes on
//                purpose (links and the first definition of a reference made
//                text, a wikilink's label, alerts, containers and the tab
//                labels of a code group, a heading's id, the tag of an element
//                the copy does not keep (a component's, a custom element's)
//                or a stray end tag shown as its source, the word joiner the
//                copy puts before such a tag opening a line, an image made
//                text, a word joiner keeping an import order as text where
//                the copy puts one, a "[!code ...]" notation VitePress takes
//                out of a code block), each printed with its class
//   fault        some other difference (both stretches printed, shortened)
//   plain        the note was published as plain text
//   missing      the note has no copied or no built page
// Exit status 0 whatever the kinds; 2 on bad usage.
import fs from 'node:fs'
import path from 'node:path'
import { createRequire } from 'node:module'
import { pathToFileURL } from 'node:url'

const args = process.argv.slice(2)
const printShown = args[0] === '--shown'
if (printShown) args.shift()
const [nodeModules, knowledge, docs, detailsFile] = args
if (!nodeModules || !knowledge || !docs) {
  process.stderr.write('usage: node page_text.mjs NODE_MODULES KNOWLEDGE DOCS [DETAILS]\n')
  process.exit(2)
}
const require = createRequire(path.join(path.resolve(nodeModules), 'markdown-it', 'package.json'))
const { decodeHTML } = require('entities')
const MarkdownIt = (await import(pathToFileURL(path.join(path.resolve(nodeModules), 'markdown-it', 'index.mjs')).href)).default
const md = new MarkdownIt({ html: true, linkify: true })

const HTML_BLOCK_NAMES = new Set((await import(pathToFileURL(path.join(path.resolve(nodeModules), 'markdown-it', 'lib',
  'common', 'html_blocks.mjs')).href)).default)

// The marks the note is read with where the copy puts a word joiner: one
// shows as a word joiner in code only (after the first "<" of a "<<<" opening
// a line: outside code the copy writes the "<" as "&lt;" and puts none), the
// other in text only (before the tag of a component opening a line: where
// that line break lies inside a code span the copy joins the lines instead).
const CODE_JOINER = '\uE001'
const TEXT_JOINER = '\uE000'
// (`env`: where to count the joiners shown)
const count = (s, c) => s.split(c).length - 1
const inCode = (s, env) => {
  if (env) env.importJoiners = (env.importJoiners || 0) + count(s, CODE_JOINER)
  return s.replaceAll(CODE_JOINER, '\u2060').replaceAll(TEXT_JOINER, '')
}
const inText = (s, env) => {
  if (env) env.componentJoiners = (env.componentJoiners || 0) + count(s, TEXT_JOINER)
  return s.replaceAll(TEXT_JOINER, '\u2060').replaceAll(CODE_JOINER, '')
}

// The same reader with what VitePress 1.6.4 adds to it that changes the text
// of a page on purpose, as its plugins write it: its GitHub alerts ("> [!NOTE]"
// shows the title "NOTE" in place of the marker), its containers (a title,
// the tab labels of a code group), the "[!code ...]" notations its Shiki
// transformers take out of a fenced block. It also shows what the copy makes
// of the note where that is text: the tag of an element it does not keep as
// its source, its word joiners. The counts of what it met go to `env`.
const vitepressMd = new MarkdownIt({ html: true, linkify: true })
{
  const markerRE = /^\[!(TIP|NOTE|INFO|IMPORTANT|WARNING|CAUTION|DANGER)\]([^\n\r]*)/i
  vitepressMd.core.ruler.after('block', 'github-alerts', (state) => {
    const tokens = state.tokens
    for (let i = 0; i < tokens.length; i++) {
      if (tokens[i].type !== 'blockquote_open') continue
      const open = tokens[i]
      let end = i + 1
      while (end < tokens.length && (tokens[end].type !== 'blockquote_close' || tokens[end].level !== open.level)) end++
      if (end === tokens.length) continue
      const first = tokens.slice(i, end + 1).find((t) => t.type === 'inline')
      if (!first) continue
      const match = first.content.match(markerRE)
      if (!match) continue
      const type = match[1].toLowerCase()
      first.content = first.content.slice(match[0].length).trimStart()
      open.type = 'github_alert_open'
      open.meta = { title: match[2].trim() || type.toUpperCase() }
      tokens[end].type = 'github_alert_close'
    }
  })
  const rules = vitepressMd.renderer.rules
  const escape = vitepressMd.utils.escapeHtml
  rules.github_alert_open = (tokens, idx) =>
    `<div class="custom-block github-alert"><p class="custom-block-title">${tokens[idx].meta.title}</p>\n`
  rules.github_alert_close = () => '</div>\n'

  for (const [kind, title] of [['tip', 'TIP'], ['info', 'INFO'], ['warning', 'WARNING'], ['danger', 'DANGER'],
    ['details', 'Details']]) {
    container(vitepressMd, kind, (tokens, idx, options, env) => {
      if (tokens[idx].nesting !== 1) return '</div>\n'
      env.containers = (env.containers || 0) + 1
      // (an id, class or attribute name "{…}" ending it, which the copy keeps,
      // VitePress takes as the container's attribute)
      const info = tokens[idx].info.replace(/[ \n]?\{([#.]?[A-Za-z][\w-]*)\}$/, (all, name) =>
        /^(on|v-(?!pre$))/i.test(name) ? all : '').trim().slice(kind.length).trim()
      return `<div><p>${vitepressMd.renderInline(info || title, { references: env.references })}</p>\n`
    })
  }
  for (const kind of ['v-pre', 'raw']) {
    container(vitepressMd, kind, (tokens, idx, options, env) => {
      if (tokens[idx].nesting === 1) env.containers = (env.containers || 0) + 1
      return tokens[idx].nesting === 1 ? '<div>\n' : '</div>\n'
    })
  }
  // A code group shows a tab for each fenced block in it, labelled by its
  // "[label]", its language or "txt" (an HTML block's "data-title").
  const extractLang = (info) => info.trim().replace(/=(\d*)/, '').replace(/:(no-)?line-numbers({| |$|=\d*).*/, '')
    .replace(/(-vue|{| ).*$/, '').replace(/^vue-html$/, 'template').replace(/^ansi$/, '')
  container(vitepressMd, 'code-group', (tokens, idx, options, env) => {
    if (tokens[idx].nesting !== 1) return '</div></div>\n'
    env.codeGroups = (env.codeGroups || 0) + 1
    let tabs = ''
    for (let i = idx + 1; !(tokens[i].nesting === -1 && tokens[i].type === 'container_code-group_close'); ++i) {
      const t = tokens[i]
      let title
      if (t.type === 'html_block') {
        title = t.content.replace(/<!--[^]*?-->/g, '').match(/data-title="(.*?)"/)?.[1] || ''
      } else if (t.type === 'fence' && t.tag === 'code') {
        title = t.info.match(/\[(.*)\]/)?.[1] || extractLang(t.info) || 'txt'
      }
      if (title) tabs += `<label>${title}</label>`
    }
    return `<div><div class="tabs">${tabs}</div><div class="blocks">\n`
  })

  rules.text = (tokens, idx, options, env) => escape(inText(tokens[idx].content, env))
  rules.code_inline = (tokens, idx, options, env) => `<code>${escape(inCode(tokens[idx].content, env))}</code>`
  rules.code_block = (tokens, idx, options, env) => `<pre><code>${escape(inCode(tokens[idx].content, env))}</code></pre>\n`
  rules.fence = (tokens, idx, options, env) =>
    `<pre><code>${escape(inCode(withoutCodeNotations(tokens[idx].content, env), env))}</code></pre>\n`
  rules.html_block = (tokens, idx, options, env) => inText(tokens[idx].content, env)
  // The tag of an element the copy does not keep shows as its source.
  rules.html_inline = (tokens, idx, options, env) => {
    const content = inText(tokens[idx].content, env)
    const name = /^<\/?([A-Za-z][\w.:-]*)/.exec(content)?.[1]
    if (name === undefined || KEPT_ELEMENTS.has(name)) return content
    env.componentTags = (env.componentTags || 0) + 1
    return escape(content)
  }
}

// markdown-it-container as VitePress 1.6.4 bundles it: a block fenced by
// lines of three or more ":" whose first word after them is `name`.
function container (md, name, render) {
  function rule (state, startLine, endLine, silent) {
    let start = state.bMarks[startLine] + state.tShift[startLine]
    let max = state.eMarks[startLine]
    if (state.src[start] !== ':') return false
    let pos = start + 1
    while (pos <= max && state.src[pos] === ':') pos++
    const markerCount = pos - start
    if (markerCount < 3) return false
    const markup = state.src.slice(start, pos)
    const params = state.src.slice(pos, max)
    if (params.trim().split(' ', 2)[0] !== name) return false
    if (silent) return true
    let nextLine = startLine
    let autoClosed = false
    for (;;) {
      nextLine++
      if (nextLine >= endLine) break
      start = state.bMarks[nextLine] + state.tShift[nextLine]
      max = state.eMarks[nextLine]
      if (start < max && state.sCount[nextLine] < state.blkIndent) break
      if (state.src[start] !== ':') continue
      if (state.sCount[nextLine] - state.blkIndent >= 4) continue
      pos = start + 1
      while (pos <= max && state.src[pos] === ':') pos++
      if (pos - start < markerCount) continue
      pos = state.skipSpaces(pos)
      if (pos < max) continue
      autoClosed = true
      break
    }
    const oldParent = state.parentType
    const oldLineMax = state.lineMax
    state.parentType = 'container'
    state.lineMax = nextLine
    const open = state.push('container_' + name + '_open', 'div', 1)
    open.markup = markup
    open.block = true
    open.info = params
    open.map = [startLine, nextLine]
    state.md.block.tokenize(state, startLine + 1, nextLine)
    const close = state.push('container_' + name + '_close', 'div', -1)
    close.markup = state.src.slice(start, pos)
    close.block = true
    state.parentType = oldParent
    state.lineMax = oldLineMax
    state.line = nextLine + (autoClosed ? 1 : 0)
    return true
  }
  md.block.ruler.before('fence', 'container_' + name, rule, { alt: ['paragraph', 'reference', 'blockquote', 'list'] })
  md.renderer.rules['container_' + name + '_open'] = render
  md.renderer.rules['container_' + name + '_close'] = render
}

// The notations VitePress's Shiki transformers read at the end of a comment
// that ends a line of a fenced block ("// [!code ++]", "# [!code focus:2]",
// "<!-- [!code error] -->"): they take the notation out, the comment too when
// nothing else is left of it, and the line when the comment was all of it.
// Whether a comment is one depends on the block's language as Shiki's
// grammar reads it, so each line may show either way: it is read the way
// the page shows it (`env.shown`, the page's text), as written where the
// page shows neither. Each notation taken out is counted in `env.notations`.
const NOTATION = /\s*\[!code (?:highlight|hl|\+\+|--|focus|error|warning)(?::\d+)?\]/g
const COMMENT_OPENER = /<!--|\/\*|\/\/|--|;{1,2}|%{1,2}|#|'|"|\*/g
function withoutCodeNotations (code, env) {
  if (!code.includes('[!code ')) return code
  const shown = env.shown === undefined ? undefined : ' ' + env.shown + ' '
  const showsLine = (line) => shown !== undefined && shown.includes(' ' + normalize(inCode(line)) + ' ')
  return code.split('\n').map((line) => {
    NOTATION.lastIndex = 0
    const first = NOTATION.exec(line)
    if (!first || showsLine(line)) return line
    // The line without its notations, and without the comment where nothing
    // else is left of it, for each place its comment may start.
    const forms = new Set()
    for (const opener of line.slice(0, first.index).matchAll(COMMENT_OPENER)) {
      const body = line.slice(opener.index + opener[0].length)
      const left = body.replace(NOTATION, '')
      const closer = opener[0] === '<!--' ? /-->\s*$/ : opener[0] === '/*' ? /\*\/\s*$/ : /$/
      if (left.replace(closer, '').trim() === '') forms.add(line.slice(0, opener.index).trimEnd())
      else forms.add(line.slice(0, opener.index) + opener[0] + left)
    }
    if (forms.size === 0) forms.add(line.replace(NOTATION, ''))
    const found = [...forms].sort((x, y) => y.length - x.length).find((f) => normalize(f) === '' || showsLine(f))
    if (found === undefined) return line
    env.notations = (env.notations || 0) + (line.match(NOTATION) || []).length
    return normalize(found) === '' ? null : found
  }).filter((line) => line !== null).join('\n')
}

// The elements whose tags the copy keeps as HTML (its kHtmlElements): the tag
// of any other name ("<Badge>", "<deno-tabs>", "<token>") shows as its source.
const KEPT_ELEMENTS = new Set(['a', 'abbr', 'b', 'bdo', 'blockquote', 'br', 'caption', 'cite', 'code', 'dd', 'del',
  'details', 'dfn', 'div', 'dl', 'dt', 'em', 'figcaption', 'figure', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'hr', 'i',
  'img', 'ins', 'kbd', 'li', 'mark', 'ol', 'p', 'pre', 'q', 'rp', 'rt', 'ruby', 's', 'samp', 'small', 'span', 'strong',
  'sub', 'summary', 'sup', 'table', 'tbody', 'td', 'tfoot', 'th', 'thead', 'time', 'tr', 'ul', 'var', 'wbr'])

// ---- HTML to text ----------------------------------------------------------

const VOID = new Set(['area', 'base', 'br', 'col', 'embed', 'hr', 'img', 'input', 'link', 'meta', 'source', 'track', 'wbr'])
const RAW = new Set(['script', 'style'])
// Elements a browser lays out as blocks: their edges separate words.
const BLOCK = new Set(['address', 'article', 'aside', 'blockquote', 'br', 'caption', 'dd', 'details', 'div', 'dl', 'dt',
  'fieldset', 'figcaption', 'figure', 'footer', 'form', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'header', 'hr', 'li',
  'main', 'nav', 'ol', 'p', 'pre', 'section', 'summary', 'table', 'tbody', 'td', 'tfoot', 'th', 'thead', 'tr', 'ul'])

// The tags, comments and text of an HTML text, in order.
function* tokens (html) {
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
    // The attributes, quoted values holding ">" included.
    let j = lt + m[0].length
    const attrs = {}
    const attr = /\s*([^\s"'>/=]+)(?:\s*=\s*(?:"([^"]*)"|'([^']*)'|([^\s>]+)))?|\s*\/|\s+/y
    while (j < n && html[j] !== '>') {
      attr.lastIndex = j
      const a = attr.exec(html)
      if (!a || a[0].length === 0) { j++; continue }
      if (a[1]) attrs[a[1].toLowerCase()] = decodeHTML(a[2] ?? a[3] ?? a[4] ?? '')
      j += a[0].length
    }
    i = j + 1
    const name = m[2].toLowerCase()
    yield { tag: name, close: m[1] === '/', attrs }
    if (!m[1] && RAW.has(name)) {
      const end = html.toLowerCase().indexOf('</' + name, i)
      i = end < 0 ? n : end
    }
  }
}

const classes = (t) => (t.attrs.class || '').split(/\s+/)

// What VitePress adds around the rendered Markdown: header anchors, code
// blocks' copy buttons and language labels, line numbers.
function vitepressAddition (t) {
  const c = classes(t)
  return (t.tag === 'a' && c.includes('header-anchor')) || (t.tag === 'button' && c.includes('copy')) ||
    (t.tag === 'span' && c.includes('lang')) || c.includes('line-numbers-wrapper')
}

// The text of markdown-it's output: tags out, entities decoded.
function htmlText (html) {
  let out = ''
  for (const t of tokens(html)) {
    if (t.text !== undefined) out += decodeHTML(t.text)
    else if (BLOCK.has(t.tag)) out += ' '
  }
  return normalize(out)
}

// The text of a built page's content (the .vp-doc element), without what
// VitePress adds; undefined when the page holds none.
function pageText (html) {
  let out = ''
  let depth = -1 // of the content element's open elements
  const stack = [] // open elements inside it: [name, hidden]
  let hidden = 0
  for (const t of tokens(html)) {
    if (depth < 0) {
      if (t.tag === 'div' && !t.close && classes(t).includes('vp-doc')) depth = 0
      continue
    }
    if (t.text !== undefined) {
      if (!hidden) out += decodeHTML(t.text)
      continue
    }
    if (BLOCK.has(t.tag)) out += ' '
    if (!t.close) {
      if (VOID.has(t.tag) || t.attrs['/'] !== undefined) continue
      const hide = vitepressAddition(t)
      stack.push([t.tag, hide])
      if (hide) hidden++
      continue
    }
    if (stack.length === 0) {
      if (t.tag === 'div') break
      continue
    }
    const at = stack.map((e) => e[0]).lastIndexOf(t.tag)
    if (at < 0) continue
    while (stack.length > at) {
      const [, hide] = stack.pop()
      if (hide) hidden--
    }
  }
  return depth < 0 ? undefined : normalize(out)
}

const normalize = (s) => s.replace(/\s+/g, ' ').trim()

// ---- the note as markdown-it shows it ---------------------------------------

// The note's text after gray-matter took its front matter away: an opener
// "---" with no engine named after it, up to the next line starting "---".
function withoutFrontMatter (text) {
  if (text.charCodeAt(0) === 0xfeff) text = text.slice(1)
  if (!text.startsWith('---') || text[3] === '-') return text
  const rest = text.slice(3)
  const eol = rest.search(/\r?\n/)
  const engine = (eol < 0 ? rest : rest.slice(0, eol)).trim()
  if (engine !== '' && engine !== 'yaml') return text
  const body = rest.slice(eol < 0 ? rest.length : rest.slice(0, eol).length)
  const close = body.indexOf('\n---')
  if (close < 0) return ''
  let content = body.slice(close + 4)
  if (content[0] === '\r') content = content.slice(1)
  if (content[0] === '\n') content = content.slice(1)
  return content
}

// The links of the rendered note (their labels' text and targets) and its
// reference definitions.
function noteLinks (tokens) {
  const links = []
  const walk = (list) => {
    for (let i = 0; i < list.length; i++) {
      const t = list[i]
      if (t.children) walk(t.children)
      if (t.type === 'link_open' || t.type === 'image') {
        links.push({ href: t.attrGet('href') ?? t.attrGet('src'), alt: t.type === 'image' ? t.content : undefined })
      }
      // An image tag, which the copy makes text as it does a Markdown image
      // where the site lacks its file.
      if (t.type === 'html_inline' || t.type === 'html_block') {
        for (const tag of t.content.matchAll(/<img(?=[\s/>])(?:[^>"']|"[^"]*"|'[^']*')*>/gi)) {
          const attr = (name) => {
            const m = new RegExp('[\\s/]' + name + '\\s*=\\s*(?:"([^"]*)"|\'([^\']*)\'|([^\\s>]+))', 'i').exec(tag[0])
            return m ? decodeHTML(m[1] ?? m[2] ?? m[3]) : undefined
          }
          const src = attr('src')
          if (src !== undefined) links.push({ href: src.trim(), alt: (attr('alt') ?? '').replace(/\s+/g, ' '), raw: true })
        }
      }
    }
  }
  walk(tokens)
  return links
}

// A copied page as a link names it: without ".md" or ".html", a folder's
// index as the folder.
const pageKey = (page) => page.replace(/\.(md|html)$/, '').replace(/(^|\/)index$/, '').replace(/\/$/, '')

// The copied pages the live links of a built page's content lead to (the
// page below wiki/ without ".md", a folder's index as the folder), with how
// many links lead to each.
function livePages (html, page) {
  const live = new Map()
  const start = html.indexOf('class="vp-doc')
  if (start < 0) return live
  const end = html.indexOf('</main>', start)
  const content = html.slice(start, end < 0 ? undefined : end)
  const from = '/wiki/' + page
  for (const m of content.matchAll(/<a\s[^>]*?href="([^"]*)"/g)) {
    let href = m[1].replace(/&amp;/g, '&').replace(/[#?].*$/, '')
    if (href === '' || /^[a-z][a-z0-9+.-]*:/i.test(href)) continue
    try { href = decodeURIComponent(href) } catch {}
    const abs = href.startsWith('/') ? href : path.posix.join(path.posix.dirname(from), href)
    const norm = path.posix.normalize(abs)
    if (!norm.startsWith('/wiki/')) continue
    const key = pageKey(norm.slice('/wiki/'.length))
    live.set(key, (live.get(key) || 0) + 1)
  }
  return live
}

// ---- differences -------------------------------------------------------------

const split = (s) => s.match(/\s+|[\p{L}\p{N}_]+|[^\s\p{L}\p{N}_]/gu) || []

// The stretches where `a` and `b` differ, as [aText, bText, aStart] (Myers's
// diff over words and single marks).
function diff (aText, bText) {
  const a = split(aText)
  const b = split(bText)
  let lo = 0
  while (lo < a.length && lo < b.length && a[lo] === b[lo]) lo++
  let ha = a.length
  let hb = b.length
  while (ha > lo && hb > lo && a[ha - 1] === b[hb - 1]) { ha--; hb-- }
  const A = a.slice(lo, ha)
  const B = b.slice(lo, hb)
  const N = A.length
  const M = B.length
  const max = N + M
  const v = new Int32Array(2 * max + 2)
  const trace = []
  let found = N === 0 && M === 0
  for (let d = 0; d <= max && !found; d++) {
    trace.push(v.slice())
    for (let k = -d; k <= d; k += 2) {
      let x = (k === -d || (k !== d && v[max + k - 1] < v[max + k + 1])) ? v[max + k + 1] : v[max + k - 1] + 1
      let y = x - k
      while (x < N && y < M && A[x] === B[y]) { x++; y++ }
      v[max + k] = x
      if (x >= N && y >= M) { found = true; break }
    }
  }
  // Walk back to the edit script.
  const ops = []
  let x = N
  let y = M
  for (let d = trace.length - 1; d >= 0 && (x > 0 || y > 0); d--) {
    const vv = trace[d]
    const k = x - y
    const prevK = (k === -d || (k !== d && vv[max + k - 1] < vv[max + k + 1])) ? k + 1 : k - 1
    const px = vv[max + prevK]
    const py = px - prevK
    while (x > px && y > py) { ops.push(['=', A[x - 1]]); x--; y-- }
    if (d > 0) { if (x === px) { ops.push(['+', B[y - 1]]); y-- } else { ops.push(['-', A[x - 1]]); x-- } }
  }
  ops.reverse()
  // Stretches of changes; equal runs of white space alone do not split one.
  const hunks = []
  let cur = null
  for (let i = 0; i < ops.length; i++) {
    const [op, tok] = ops[i]
    if (op === '=') {
      const joins = cur && /^\s+$/.test(tok) && ops[i + 1] && ops[i + 1][0] !== '='
      if (joins) { cur[0] += tok; cur[1] += tok; continue }
      cur = null
      continue
    }
    if (!cur) { cur = ['', '']; hunks.push(cur) }
    if (op === '-') cur[0] += tok; else cur[1] += tok
  }
  return hunks.map(([p, q]) => [p.trim(), q.trim()])
}

const shorten = (s, n = 160) => (s.length <= n ? s : s.slice(0, n / 2) + ' … ' + s.slice(-n / 2))
const reEscape = (s) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')

// Explains a stretch of differences by the forms the copy or VitePress make
// on purpose; returns the classes found and whatever is left unexplained.
function explain (a, b, note) {
  const found = []
  // A link made text shows "label (target)": the target is one of the note's
  // links. One that leads to a published note should have stayed a link.
  if (note.referencesShown && a === '') {
    const left = b.replace(/\]\s?\[([^\]]*)\]/g, (all, ref) => {
      const def = note.references.find(([r]) => r.toLowerCase() === ref.toLowerCase())
      found.push(def && note.published(def[1]) ? 'fault: link to a published note made text' : 'reference made text')
      return ''
    })
    if (/^[\s[\]]*$/.test(left)) {
      if (left.trim() !== '') found.push('reference made text')
      b = ''
    }
  }
  // A wikilink shows its label (the alias, or the target's name).
  a = a.replace(/\[\[([^\]|#\n]*)(#[^\]|\n]*)?(?:\|([^\]\n]*))?\]\]/g, (all, target, heading, alias) => {
    const labels = [alias, target, target.split('/').pop(), (target + (heading || '')), (heading || '').slice(1)]
      .filter((l) => l !== undefined && l.trim() !== '').map((l) => l.trim())
    const label = labels.find((l) => b.includes(l))
    if (label === undefined) return all
    b = b.replace(label, '')
    found.push('wikilink shows its label')
    return ''
  })
  // The tag of an element the copy does not keep (a component's, which Vue
  // would render, a custom element's, any other name) shows as its source;
  // one of an element it keeps is no such form.
  const tag = /<\/?([A-Za-z][\w.:-]*)(?:\s+[^\s"'=<>/]+(?:\s*=\s*(?:"[^"]*"|'[^']*'|[^\s"'=<>`]+))?)*\s*\/?>/g
  const notKept = b.replace(tag, (all, name) => (KEPT_ELEMENTS.has(name) ? all : ''))
  if (normalize(a) === '' && normalize(notKept) === '' && normalize(b) !== '' && !/&(?:[a-z]+|#\d+);/i.test(b)) {
    found.push('component tag shown as text')
    b = ''
  }
  // An end tag that closes nothing where it stands (the page's template
  // compiler would refuse it) shows as its source.
  if (normalize(a) === '' && /^<\/[A-Za-z][\w-]*\s*>$/.test(normalize(b))) {
    found.push('stray end tag shown as text')
    b = ''
  }
  // A heading's own id.
  a = a.replace(/\{#[\w-]+\}/g, () => { found.push('heading id'); return '' })
  const rest = normalize(a) === normalize(b) && !/&(?:[a-z]+|#\d+|#x[0-9a-f]+);/i.test(b) ? null : [normalize(a), normalize(b)]
  return { found, rest }
}

// The inline elements whose tags opening a line the copy leaves alone.
const INLINE_TAGS = new Set(['a', 'abbr', 'acronym', 'audio', 'b', 'bdi', 'bdo', 'big', 'br', 'button', 'canvas',
  'cite', 'code', 'data', 'datalist', 'del', 'dfn', 'em', 'embed', 'i', 'iframe', 'img', 'input', 'ins', 'kbd', 'label',
  'map', 'mark', 'meter', 'noscript', 'object', 'output', 'picture', 'progress', 'q', 'ruby', 's', 'samp', 'script',
  'select', 'small', 'span', 'strong', 'sub', 'sup', 'svg', 'textarea', 'time', 'u', 'tt', 'var', 'video', 'wbr'])

// The note's text with the word joiners the copy puts in, as the marks that
// show them (CODE_JOINER, TEXT_JOINER), read by vitepressMd:
// - to keep each order to import a file text (keep_file_imports_as_text): a
//   word joiner (U+2060) after the "<!--" of a "<!--@include:" (white space
//   allowed between them), and a code joiner after the first "<" of a "<<<"
//   that opens a line (behind indentation and the markers of quotes, list
//   items or a footnote definition);
// - before the "<" of the tag of an element the copy keeps but VitePress
//   reads as a component (no block element's, no inline one's: "<rt>") that
//   opens a line (behind at most three spaces and quote markers) outside
//   code and HTML blocks (keep_component_lines_in_text), a text joiner; a
//   component's tag there is shown as text, which needs none.
function withCopyJoiners (text) {
  const outside = new Set() // the lines in code or HTML blocks
  for (const t of vitepressMd.parse(text, {})) {
    if (t.map && ['fence', 'code_block', 'html_block'].includes(t.type)) {
      for (let l = t.map[0]; l < t.map[1]; l++) outside.add(l)
    }
  }
  text = text.split('\n').map((line, l) => {
    if (outside.has(l)) return line
    const m = /^((?:[ ]*>)*)([ ]{0,3})(<\/?([A-Za-z][A-Za-z0-9-]*))(?=$|[ \t\r\f\v>]|\/>)/.exec(line)
    if (!m) return line
    const lower = m[4].toLowerCase()
    if (HTML_BLOCK_NAMES.has(lower) || INLINE_TAGS.has(m[4]) || ['script', 'pre', 'style'].includes(lower)) return line
    if (!KEPT_ELEMENTS.has(m[4])) return line
    const at = m[1].length + m[2].length
    return line.slice(0, at) + TEXT_JOINER + line.slice(at)
  }).join('\n')
  text = text.replace(/<!--(?=\s*@include:)/g, '<!--\u2060')
  return text.replace(/<<</g, (all, at) => {
    const start = Math.max(text.lastIndexOf('\n', at), text.lastIndexOf('\r', at)) + 1
    let before = text.slice(start, at)
    if (before.startsWith('[^')) {
      const end = before.indexOf(']:')
      if (end < 0) return all
      before = before.slice(end + 2)
    }
    return /^[ \t>\-*+0-9.)]*$/.test(before) ? '<' + CODE_JOINER + '<<' : all
  })
}

// ---- the notes -----------------------------------------------------------------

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

const wiki = path.join(docs, 'wiki')
const dist = path.join(docs, '.vitepress', 'dist', 'wiki')
const pageOf = new Map()
for (const page of walkMarkdown(wiki)) pageOf.set(noteOfPage(page), page)
const notes = walkMarkdown(knowledge)
const publishedNotes = new Set(notes.filter((n) => pageOf.has(n)))

const counts = { same: 0, intended: 0, fault: 0, plain: 0, missing: 0 }
const lines = []
let unpublished = 0
let noteLinkCount = 0 // links to published notes, as markdown-it reads the notes
let madeText = 0 // of them, made text on their pages
for (const note of notes) {
  const page = pageOf.get(note)
  if (page === undefined) { unpublished++; continue }
  const copied = fs.readFileSync(path.join(wiki, page), 'utf8')
  if (copied.startsWith('<pre v-pre>')) {
    counts.plain++
    lines.push(`plain\t${note}`)
    continue
  }
  const built = path.join(dist, page.replace(/\.md$/, '.html'))
  const builtHtml = fs.existsSync(built) ? fs.readFileSync(built, 'utf8') : undefined
  const shown = builtHtml === undefined ? undefined : pageText(builtHtml)
  if (shown === undefined) {
    counts.missing++
    lines.push(`missing\t${note}\t(no built page ${path.relative(docs, built)})`)
    continue
  }
  const shownLine = printShown ? [`  shown: ${shown}`] : []
  const source = withoutFrontMatter(fs.readFileSync(path.join(knowledge, note), 'utf8'))
  const env = {}
  const parsed = md.parse(source, env)
  const expected = htmlText(md.renderer.render(parsed, md.options, env))
  // What the page is meant to show: the note with the copy's word joiners,
  // as VitePress's reader renders it (its alerts, containers and code
  // notations), the tags the copy does not keep as their source.
  const vitepressEnv = { shown }
  const vitepressParsed = vitepressMd.parse(withCopyJoiners(source), vitepressEnv)
  const meant = htmlText(vitepressMd.renderer.render(vitepressParsed, vitepressMd.options, vitepressEnv))
  const alerts = vitepressParsed.filter((t) => t.type === 'github_alert_open').length
  // A relative target that leads to a note the site publishes.
  // (a note's name, or its page's with ".html" or no extension; a folder's
  // index, with or without the trailing slash).
  const published = (target) => {
    if (/^[a-z][a-z0-9+.-]*:|^\/|^#/i.test(target)) return false
    let file = target.replace(/[#?].*$/, '')
    try { file = decodeURIComponent(file) } catch {}
    if (file === '') return false
    const rel = path.posix.normalize(path.posix.join(path.posix.dirname(note), file))
    if (rel.startsWith('../')) return false
    const base = rel.replace(/\.(md|html)$/, '').replace(/\/$/, '/index')
    return publishedNotes.has(base + '.md') ? base + '.md' : publishedNotes.has(base + '/index.md') ? base + '/index.md' : false
  }
  // The note's links (not images) that lead to a note the site publishes:
  // each should stay a link to that note's page.
  const linkedNotes = noteLinks(parsed).filter((l) => l.alt === undefined && l.href).map((l) => published(l.href)).filter(Boolean)
  noteLinkCount += linkedNotes.length
  const live = livePages(builtHtml, page)
  for (const target of linkedNotes) {
    const key = pageKey(pageOf.get(target))
    if (live.get(key) > 0) live.set(key, live.get(key) - 1)
    else madeText++
  }
  if (expected === shown) {
    counts.same++
    lines.push(`same\t${note}`, ...shownLine)
    continue
  }
  const links = noteLinks(parsed)
  const references = Object.entries(env.references || {}).map(([, r]) => r.href)
  // Each definition's label as it shows once made text. Only the first
  // definition of a label is one (markdown-it passes over the others, which
  // show nothing): a later one shown as text is a fault.
  const seenLabels = new Set()
  const rawRefs = [...source.matchAll(/^ {0,3}\[([^\]\n]+)\]:[ \t]*<?([^\s>]+)>?/gm)]
    .filter((m) => {
      const label = md.utils.normalizeReference(m[1])
      if (seenLabels.has(label)) return false
      seenLabels.add(label)
      return true
    })
    .map((m) => [htmlText(md.renderInline(m[1])), m[2]])
  const targets = new Set()
  for (const l of links) {
    if (!l.href) continue
    targets.add(l.href)
    try { targets.add(decodeURI(l.href)) } catch {}
  }
  for (const [, t] of rawRefs) targets.add(t)
  for (const t of references) targets.add(t)
  for (const m of source.matchAll(/\]\(\s*<?([^\s)>]+)/g)) targets.add(m[1])
  const info = {
    targets: [...targets].sort((x, y) => y.length - x.length),
    references: rawRefs,
    referencesShown: rawRefs.some(([ref, t]) => shown.includes(`[${ref}]: ${t}`)),
    published
  }
  // Links made text: "label (target)" and "[ref]: target" lines, where the
  // note's rendering has none; taken out before the two texts are compared.
  const out = []
  let fault = false
  let rest = shown
  // (`once`: only the first time it shows)
  const takeOut = (re, target, cls, once = false) => {
    if (re.test(expected)) return
    const n = once ? Math.min(1, (rest.match(re) || []).length) : (rest.match(re) || []).length
    if (n === 0) return
    rest = once ? rest.replace(new RegExp(re.source, re.flags.replace('g', '')), '') : rest.replace(re, '')
    const f = (published(target) ? 'fault: link to a published note made text' : cls)
    if (f.startsWith('fault')) fault = true
    out.push(`  ${f}: ${target}${n > 1 ? ` (${n} times)` : ''}`)
  }
  for (const [ref, target] of rawRefs) {
    takeOut(new RegExp('\\[' + reEscape(ref) + '\\]:\\s?' + reEscape(target) + '(\\s"[^"]*")?', 'gi'), target,
      'reference made text', true)
  }
  // An image made text shows "!alt (target)", or "![alt](target)" where its
  // label began before a line break or a code span, where markdown-it shows
  // the image, whose alternative text is no text of the page. The alternative
  // text shows as Markdown of its own (code and emphasis as such, line
  // breaks as spaces).
  const title = '(?:\\s+(?:"[^"]*"|\'[^\']*\'))?'
  for (const l of links) {
    if (l.alt === undefined || !l.href) continue
    // (That of an image tag is text as written.)
    const alt = reEscape(l.raw ? l.alt : htmlText(md.renderInline(l.alt)))
    const target = l.href
    const shownTargets = [target]
    try { shownTargets.push(decodeURI(target)) } catch {}
    for (const t of shownTargets) {
      takeOut(new RegExp('!' + alt + '\\s?\\(' + reEscape(t) + title + '\\)', 'g'), t, 'image made text')
      takeOut(new RegExp('!\\[' + alt + '\\]\\(' + reEscape(t) + title + '\\)', 'g'), t, 'image made text')
    }
  }
  // A link whose label began on a line before, made text by escaping its
  // "]": it shows "[label](target)" as written.
  for (const target of info.targets) {
    const re = new RegExp('\\]\\(' + reEscape(target) + '(?:\\s+(?:"[^"]*"|\'[^\']*\'))?\\)')
    if (re.test(expected)) continue
    let n = 0
    for (let m = rest.match(re); m; m = rest.match(re)) {
      const open = rest.lastIndexOf('[', m.index)
      if (open < 0) break
      rest = rest.slice(0, open) + rest.slice(open + 1, m.index) + rest.slice(m.index + m[0].length)
      n++
    }
    if (n === 0) continue
    const f = published(target) ? 'fault: link to a published note made text' : 'link made text, brackets kept'
    if (f.startsWith('fault')) fault = true
    out.push(`  ${f}: ${target}${n > 1 ? ` (${n} times)` : ''}`)
  }
  for (const target of info.targets) {
    // (with its title, where it has one)
    takeOut(new RegExp('\\s?\\(' + reEscape(target) + '(?:\\s+(?:"[^"]*"|\'[^\']*\'))?\\)', 'g'), target,
      'link made text')
  }
  // The word joiners that keep orders to import a file as text, and those
  // before a component's tag opening a line, are in the text the page is
  // meant to show, where the copy puts them: any other invisible character
  // stays a difference. So are VitePress's own forms.
  const e = vitepressEnv
  const joiners = count(meant, '\u2060') - count(expected, '\u2060') - (e.componentJoiners || 0)
  const times = (n) => (n > 1 ? ` (${n} times)` : '')
  for (const [n, cls] of [[joiners, 'import order kept as text'], [alerts, 'alert'], [e.containers, 'container'],
    [e.codeGroups, 'code group shows its tab labels'], [e.notations, 'code notation taken out'],
    [e.componentTags, 'component tag shown as text'], [e.componentJoiners, 'word joiner before a component line']]) {
    if (n > 0) out.push(`  ${cls}${times(n)}`)
  }
  const hunks = diff(meant, rest)
  for (const [a, b] of hunks) {
    const { found, rest } = explain(a, b, info)
    for (const f of new Set(found)) {
      if (f.startsWith('fault')) fault = true
      out.push(`  ${f}: ${shorten(a, 100)} | ${shorten(b, 100)}`)
    }
    if (rest) {
      fault = true
      out.push(`  fault: markdown-it «${shorten(rest[0])}» page «${shorten(rest[1])}»`)
    }
  }
  const kind = fault ? 'fault' : 'intended'
  counts[kind]++
  lines.push(`${kind}\t${note}`, ...shownLine, ...out)
}

const summary = `notes ${notes.length}, published ${notes.length - unpublished}: same ${counts.same}, intended ${counts.intended}, ` +
  `fault ${counts.fault}, plain-text fallback ${counts.plain}, missing page ${counts.missing}; ` +
  `links to published notes kept ${noteLinkCount - madeText} of ${noteLinkCount}`
if (detailsFile) {
  fs.writeFileSync(detailsFile, lines.join('\n') + '\n' + summary + '\n')
} else {
  process.stdout.write(lines.join('\n') + '\n')
}
process.stdout.write(summary + '\n')
