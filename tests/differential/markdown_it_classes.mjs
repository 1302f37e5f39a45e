// markdown-it's side of the differential test (see markdown_classes.cpp):
// reads NUL-separated Markdown texts from standard input and prints, for each,
// the class of every word "w<digits>" markdown-it reports, in the order of the
// text. Words it drops (link reference definitions, link targets) are left out.
// Usage: node markdown_it_classes.mjs MARKDOWN_IT_MODULE_FOLDER
import { createRequire } from 'node:module'
import { readFileSync } from 'node:fs'
import path from 'node:path'

const require = createRequire(path.join(process.argv[2], 'index.js'))
const MarkdownIt = require('markdown-it')
// VitePress's own options that change what is read as what: HTML allowed.
// Its reading of a line opening with a tag that no inline element has (a Vue
// component, an HTML block that may end a paragraph) is not taken: the copy
// keeps such a line out of it (site/page_rewrite.cpp), so the page reads as
// CommonMark reads it.
const md = new MarkdownIt({ html: true })

const words = (s) => s.match(/(?<![A-Za-z0-9])w[0-9]+(?![A-Za-z0-9])/g) ?? []

const input = readFileSync(0, 'utf8')
const texts = input.split('\0')
if (texts.length && texts[texts.length - 1] === '') texts.pop()
for (const text of texts) {
  const found = new Map()
  const put = (s, cls) => { for (const w of words(s)) if (!found.has(w)) found.set(w, cls) }
  const inline = (children) => {
    for (const t of children ?? []) {
      if (t.type === 'code_inline') put(t.content, 'code')
      else if (t.type === 'html_inline') put(t.content, 'html')
      else if (t.type === 'text') put(t.content, 'text')
      else if (t.type === 'image') inline(t.children)
    }
  }
  for (const t of md.parse(text, {})) {
    if (t.type === 'fence') { put(t.info, 'code'); put(t.content, 'code') }
    else if (t.type === 'code_block') put(t.content, 'code')
    else if (t.type === 'html_block') put(t.content, 'block')
    else if (t.type === 'inline') inline(t.children)
  }
  const order = words(text).filter((w) => found.has(w))
  console.log(order.map((w) => `${w}:${found.get(w)}`).join(' '))
}
