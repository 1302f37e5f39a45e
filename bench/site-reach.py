# Which pages of a built VitePress site a reader reaches by following only the
# links of the sidebar that the HTML holds, from the status pages on (the home
# page shows no sidebar). Prints one line: the pages under wiki/ reached, of
# all of them, and the sidebar links that lead to no page.
#
# Usage: python3 bench/site-reach.py DIST   (DIST: docs/.vitepress/dist)
import html
import os
import re
import sys
import urllib.parse

dist = sys.argv[1]
pages = set()
for folder, subfolders, files in os.walk(dist):
    subfolders[:] = [s for s in subfolders if s != "assets"]
    for name in files:
        if name.endswith(".html"):
            pages.add(os.path.relpath(os.path.join(folder, name), dist).replace(os.sep, "/"))

href = re.compile(r'href="([^"]*)"')


def sidebar_links(page):
    with open(os.path.join(dist, page), encoding="utf-8") as f:
        text = f.read()
    start = text.find('id="VPSidebarNav"')
    if start < 0:
        return []
    end = text.find("</nav>", start)
    return href.findall(text, start, end)


def page_of(link):
    path = urllib.parse.unquote(html.unescape(link).split("#")[0])
    if not path.startswith("/"):
        return None
    path = path[1:]
    return path + "index.html" if path == "" or path.endswith("/") else path + ".html"


reached = {p for p in ("estado.html", "hallazgos.html", "preguntas.html") if p in pages}
todo = list(reached)
dead = set()
while todo:
    for link in sidebar_links(todo.pop()):
        target = page_of(link)
        if target not in pages:
            dead.add(link)
        elif target not in reached:
            reached.add(target)
            todo.append(target)
notes = {p for p in pages if p.startswith("wiki/")}
print(f"reached by sidebar links from the status pages: {len(notes & reached)} of {len(notes)} wiki pages; "
      f"{len(dead)} links to no page")
