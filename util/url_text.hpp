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

}  // namespace zorv::util
