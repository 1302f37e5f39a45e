#pragma once
// UTF-8 checks shared by the readers of the project's own files.
#include <string_view>

namespace zorv::core {

// Whether `text` is well-formed UTF-8 (no overlong forms, surrogates or
// code points above U+10FFFF).
bool is_valid_utf8(std::string_view text);

}  // namespace zorv::core
