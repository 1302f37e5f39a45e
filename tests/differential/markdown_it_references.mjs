// markdown-it's side of the differential test of reference labels (see
// reference_keys.cpp): reads NUL-separated labels from standard input and
// prints, for each, the hexadecimal UTF-8 bytes of the key markdown-it
// matches a link's label with a definition's by (normalizeReference), a line
// each.
// Usage: node markdown_it_references.mjs MARKDOWN_IT_MODULE_FOLDER
import { createRequire } from 'node:module'
import { readFileSync } from 'node:fs'
import path from 'node:path'

const require = createRequire(path.join(process.argv[2], 'index.js'))
const MarkdownIt = require('markdown-it')
const { normalizeReference } = new MarkdownIt().utils

const labels = readFileSync(0, 'utf8').split('\0')
if (labels.length && labels[labels.length - 1] === '') labels.pop()
const out = labels.map((label) => Buffer.from(normalizeReference(label), 'utf8').toString('hex'))
process.stdout.write(out.join('\n') + '\n')
