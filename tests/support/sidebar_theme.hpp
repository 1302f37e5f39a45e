#pragma once
// How the site theme reads a sidebar keyed by address prefix, for the tests
// of the sidebar: which part a page gets, and whether it shows a link.
#include <algorithm>
#include <string>
#include <vector>

#include "site/sidebar.hpp"

namespace zorv::testing {

// The part the theme shows on the page at `rel` (its path below the docs
// folder, "/" between names): the prefixes with the most "/" first, in the
// file's order among as many; the first that "/" and `rel` start with.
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

}  // namespace zorv::testing
