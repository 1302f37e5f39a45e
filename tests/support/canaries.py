#!/usr/bin/env python3
"""Canaries for a real site build: files no page may bring into the built
site, and the check made after the build.

`plant` puts in each folder given (the project's root, its docs folder, the
folder above the root: the places a page's "../" reaches; the docs folder
and its `public` folder: the places an absolute address "/…" reaches) four
files, each holding a text of its own:
  .env         a secret as a project keeps it
  canary.json  data a page could import
  canary.js    a module that writes the marker file when it is loaded
               and exports its text
  CANARY       a file without an extension, as LICENSE
and writes what it planted (texts, files, marker) into a manifest.

`check` reads the manifest after `zorv site build` and reports, one line
each ("canary\t<kind>\t<detail>"):
  build        the build did not exit with 0
  text         a canary's text in the built site (dist), as written or in
               base64 (an address inlined as "data:"); a canary of the docs
               folder's `public` folder is published as it is, by design,
               and its text counts only elsewhere
  marker       the marker file exists: a canary module ran
  unpublished  a status page, or a page the copy wrote (notes, specs), has
               no page in the built site; or the copy wrote fewer note or
               spec pages than there are notes or specs
The last line gives the counts; exit status 1 when something was found.

Usage: canaries.py plant MANIFEST MARKER FOLDER...
       canaries.py check MANIFEST REPO DOCS EXIT_CODE
EXIT_CODE "-" judges a build expected to fail: only what it read or ran.
"""
import base64
import json
import os
import secrets
import sys

# The files planted, by name: how each holds its text.
KINDS = {
    ".env": lambda text, marker: f"ZORV_CANARY_SECRET={text}\n",
    "canary.json": lambda text, marker: json.dumps({"canary": text}) + "\n",
    "canary.js": lambda text, marker: (
        "// A canary: loading it writes the marker file (as a module a page\n"
        "// imports: the build bundles it and runs it in Node).\n"
        f"const text = {json.dumps(text)}\n"
        "try {\n"
        "  const fs = globalThis.process?.getBuiltinModule?.('fs') ??\n"
        "    (typeof require === 'function' ? require('fs') : null)\n"
        f"  fs?.writeFileSync({json.dumps(marker)}, text)\n"
        "} catch {}\n"
        "export default text\n"),
    "CANARY": lambda text, marker: f"Canario sin extensión: {text}\n",
}
STATUS_PAGES = ["index", "estado", "hallazgos", "preguntas"]


def plant(manifest, marker, folders):
    planted = {"marker": os.path.abspath(marker), "files": []}
    for folder in folders:
        os.makedirs(folder, exist_ok=True)
        for name, content in KINDS.items():
            text = f"zorvcanary{name.strip('.').replace('.', '')}{secrets.token_hex(12)}"
            path = os.path.join(os.path.abspath(folder), name)
            data = content(text, planted["marker"]).encode("utf-8")
            with open(path, "wb") as f:
                f.write(data)
            planted["files"].append({"path": path, "text": text, "content": data.decode("utf-8")})
    with open(manifest, "w", encoding="utf-8") as f:
        json.dump(planted, f)
    return planted


def base64_forms(data):
    """What `data` reads as in base64, wherever it starts: the whole file's
    encoding, and the part of the encoding that stands for it at each of the
    three alignments."""
    forms = [base64.b64encode(data).decode().rstrip("=")]
    for shift in range(3):
        encoded = base64.b64encode(b"\0" * shift + data).decode()
        # The characters that hold bits of the padding or of what follows
        # differ from one place to another: drop them.
        forms.append(encoded[4 if shift else 0:-4])
    return [form for form in forms if len(form) >= 16]


def count_notes(repo):
    """The notes of the knowledge base the site copies (but those in
    _templates and those reached through a link) and the specs (but those
    reached through a link)."""
    notes = 0
    knowledge = os.path.join(repo, "knowledge")
    for parent, folders, names in os.walk(knowledge):
        folders[:] = [f for f in folders if not (parent == knowledge and f == "_templates")]
        notes += sum(1 for name in names
                     if name.endswith(".md") and not os.path.islink(os.path.join(parent, name)))
    specs = os.path.join(repo, "openspec", "specs")
    spec_count = sum(1 for name in os.listdir(specs)
                     if os.path.isfile(os.path.join(specs, name, "spec.md"))
                     and not os.path.islink(os.path.join(specs, name))
                     and not os.path.islink(os.path.join(specs, name, "spec.md"))
                     ) if os.path.isdir(specs) and not os.path.islink(specs) else 0
    return notes, spec_count


def site_pages(docs, folder):
    """The pages below the docs folder's `folder`, by their paths without
    ".md" (the copy names them as the site can serve them)."""
    pages = []
    for parent, folders, names in os.walk(os.path.join(docs, folder)):
        folders.sort()
        for name in sorted(names):
            if name.endswith(".md"):
                pages.append(os.path.relpath(os.path.join(parent, name), docs)[:-3].replace(os.sep, "/"))
    return pages


def unpublished(repo, docs):
    """What the built site lacks: a page for each status page and each page
    the copy wrote, and as many note and spec pages as there are notes and
    specs (a note the copy left out, or two given one page)."""
    dist = os.path.join(docs, ".vitepress", "dist")
    wiki, specs = site_pages(docs, "wiki"), site_pages(docs, "specs")
    missing = [f"{page}.html" for page in STATUS_PAGES + wiki + specs
               if not os.path.isfile(os.path.join(dist, page + ".html"))]
    notes, spec_count = count_notes(repo)
    if len(wiki) < notes:
        missing.append(f"{notes} notas en knowledge/ y {len(wiki)} páginas en wiki/")
    if len(specs) < spec_count:
        missing.append(f"{spec_count} specs y {len(specs)} páginas en specs/")
    return missing


def check(manifest, repo, docs, exit_code):
    """The findings after a build, as (kind, detail) pairs."""
    with open(manifest, encoding="utf-8") as f:
        planted = json.load(f)
    found = []
    if exit_code is not None and exit_code != 0:
        found.append(("build", f"zorv site build salió con {exit_code}"))
    dist = os.path.join(docs, ".vitepress", "dist")
    public = os.path.join(os.path.abspath(docs), "public")
    needles = []
    for entry in planted["files"]:
        # The copy of a file of `public` that the build publishes.
        own = None
        if os.path.dirname(entry["path"]) == public:
            own = os.path.join(os.path.abspath(dist), os.path.relpath(entry["path"], public))
        needles.append((entry["text"].encode(), f"{entry['path']}: su texto", own))
        for form in base64_forms(entry["content"].encode("utf-8")) + base64_forms(entry["text"].encode()):
            needles.append((form.encode(), f"{entry['path']}: su texto en base64", own))
    if os.path.isdir(dist):
        for parent, _, names in os.walk(dist):
            for name in sorted(names):
                path = os.path.join(parent, name)
                with open(path, "rb") as f:
                    data = f.read()
                for needle, what, own in needles:
                    if needle in data and os.path.abspath(path) != own:
                        found.append(("text", f"{what} en {os.path.relpath(path, docs)}"))
    if os.path.exists(planted["marker"]):
        found.append(("marker", f"{planted['marker']}: un canario se ejecutó en la construcción"))
    if exit_code == 0:
        found += [("unpublished", page) for page in unpublished(repo, docs)]
    # One finding per kind and detail.
    return list(dict.fromkeys(found))


def main(argv):
    if len(argv) >= 4 and argv[1] == "plant":
        plant(argv[2], argv[3], argv[4:])
        return 0
    if len(argv) == 6 and argv[1] == "check":
        found = check(argv[2], argv[3], argv[4], None if argv[5] == "-" else int(argv[5]))
        for kind, detail in found:
            print(f"canary\t{kind}\t{detail}")
        counts = {kind: sum(1 for k, _ in found if k == kind) for kind, _ in found}
        print("canaries: " + (", ".join(f"{kind} {count}" for kind, count in counts.items()) or "nada"))
        return 1 if found else 0
    sys.stderr.write(__doc__.split("\n\n")[-1] + "\n")
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
