#pragma once
// Putting a file name or path into a URL.
#include <string>
#include <string_view>

namespace zorv::util {

// `path` with every byte that would end, cut or change a URL path, or a
// Markdown link target holding one, percent-encoded: the control characters
// (0x00-0x1F, 0x7F), space, "#", "%", "(", ")", "?" and "\". Everything else
// stays as it is, "/" and UTF-8 letters included, so "notas/f x#1.md" gives
// "notas/f%20x%231.md". Text put into HTML still needs its own escaping.
std::string percent_encode_path(std::string_view path);

// A page path ("/" between its names, no extension) as the documentation site
// can serve it. The site loses a page whose name holds "#", "%", "?", "[",
// "]" or "\\", or that starts with "."; in each name, every such character (and every
// "~" and control character) is written as "~" and its two hexadecimal
// digits, so "notas/C#" gives "notas/C~23" and ".oculta" gives "~2Eoculta".
// Every other name stays as it is, and two different paths never give the
// same result.
std::string site_page_path(std::string_view path);

}  // namespace zorv::util
