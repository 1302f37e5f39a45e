#pragma once
// How the site theme reads a sidebar keyed by address prefix, for the tests
// of the sidebar: which part a page gets, which links of it the theme renders,
// and which pages a reader reaches by following them.
#include <algorithm>
#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "site/sidebar.hpp"

namespace zorv::testing {

// The part the theme shows on the page at `rel` (its path below the docs
// folder, "/" between names, ".md" ending it): the prefixes with the most "/"
// first, in the file's order among as many; the first that "/" and `rel`
// start with.
inline const site::SidebarPart* part_the_theme_picks(const site::Sidebar& sidebar, const std::string& rel) {
    std::vector<const site::SidebarPart*> parts;
    for (const auto& part : sidebar.parts) parts.push_back(&part);
    std::stable_sort(parts.begin(), parts.end(), [](const site::SidebarPart* a, const site::SidebarPart* b) {
        return std::count(a->prefix.begin(), a->prefix.end(), '/') >
               std::count(b->prefix.begin(), b->prefix.end(), '/');
    });
    for (const site::SidebarPart* part : parts)
        if (("/" + rel).starts_with(part->prefix)) return part;
    return nullptr;
}

// Whether `items`, or the entries inside them, link to `link`.
inline bool sidebar_lists(const std::vector<site::SidebarItem>& items, const std::string& link) {
    return std::any_of(items.begin(), items.end(), [&](const site::SidebarItem& item) {
        return item.link == link || sidebar_lists(item.items, link);
    });
}

inline bool sidebar_lists(const site::SidebarPart& part, const std::string& link) {
    return std::any_of(part.groups.begin(), part.groups.end(),
                       [&](const site::SidebarGroup& group) { return sidebar_lists(group.items, link); });
}

// The links of `items` that the theme renders at `depth`: every entry's, and
// an entry's own entries only while its depth is below 5.
inline void rendered_links(const std::vector<site::SidebarItem>& items, int depth, std::vector<std::string>& out) {
    for (const auto& item : items) {
        out.push_back(item.link);
        if (depth < 5) rendered_links(item.items, depth + 1, out);
    }
}

// The links the theme renders for `part`: a group is at depth 0, its entries
// at depth 1.
inline std::vector<std::string> rendered_links(const site::SidebarPart& part) {
    std::vector<std::string> out;
    for (const auto& group : part.groups) rendered_links(group.items, 1, out);
    return out;
}

// The page a sidebar link leads to, as a path below the docs folder:
// "/wiki/a/" is "wiki/a/index.md", "/wiki/a%20b" is "wiki/a b.md"; with
// `ending` ".html", the page VitePress built for it below the site folder.
inline std::string page_of_link(const std::string& link, std::string_view ending = ".md") {
    std::string path;
    for (std::size_t i = 1; i < link.size(); ++i) {
        if (link[i] == '%' && i + 2 < link.size()) {
            path += static_cast<char>(std::stoi(link.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            path += link[i];
        }
    }
    return (path.empty() || path.ends_with('/') ? path + "index" : path) + std::string(ending);
}

// What a reader finds by following only the links the theme renders, from
// the status pages on (the home page shows no sidebar), whether or not the
// status pages themselves are among `pages`.
struct SidebarReach {
    std::set<std::string> reached;      // pages, as paths below the docs folder
    std::set<std::string> dead;         // links rendered to no page of `pages`
    std::size_t most_rendered = 0;      // links of the largest part a page shows
    std::vector<std::string> unlisted;  // pages whose part does not render their own link
};

// `pages`: every page of the site, as paths below the docs folder.
inline SidebarReach follow_sidebar(const site::Sidebar& sidebar, const std::set<std::string>& pages) {
    SidebarReach reach;
    std::map<const site::SidebarPart*, std::vector<std::string>> rendered;
    auto links_on = [&](const std::string& page) -> const std::vector<std::string>& {
        static const std::vector<std::string> none;
        const site::SidebarPart* part = part_the_theme_picks(sidebar, page);
        if (part == nullptr) return none;
        auto [at, added] = rendered.try_emplace(part);
        if (added) at->second = rendered_links(*part);
        return at->second;
    };
    // The status pages show the part of every page at the top of the docs
    // folder; the reader starts from the links it renders.
    std::vector<std::string> todo = {"estado.md"};
    while (!todo.empty()) {
        const std::string page = todo.back();
        todo.pop_back();
        for (const auto& link : links_on(page)) {
            const std::string target = page_of_link(link);
            if (!pages.contains(target)) {
                reach.dead.insert(link);
            } else if (reach.reached.insert(target).second) {
                todo.push_back(target);
            }
        }
    }
    for (const auto& page : pages) {
        const auto& links = links_on(page);
        reach.most_rendered = std::max(reach.most_rendered, links.size());
        if (page.find('/') == std::string::npos) continue;  // the status pages and the home page
        if (std::none_of(links.begin(), links.end(),
                         [&](const std::string& link) { return page_of_link(link) == page; }))
            reach.unlisted.push_back(page);
    }
    return reach;
}

}  // namespace zorv::testing
