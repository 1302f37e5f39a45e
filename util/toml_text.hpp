#pragma once
// Pieces of TOML text shared by the writers of our TOML files.
#include <string>
#include <string_view>

namespace zorv::util {

// A TOML basic string: double quotes, with \" \\ \b \t \n \f \r and \uXXXX escapes.
std::string toml_string(std::string_view text);

// A TOML key: bare when it is made of ASCII letters, digits, "_" and "-" only,
// else quoted as a basic string.
std::string toml_key(std::string_view key);

}  // namespace zorv::util
