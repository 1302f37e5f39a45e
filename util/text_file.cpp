#include "util/text_file.hpp"

#include "platform/fs.hpp"
#include "util/utf8_text.hpp"

namespace zorv::util {

std::string read_utf8_text(const std::filesystem::path& path) {
    auto text = platform::read_file(path);
    if (!is_valid_utf8(text)) throw platform::IoError::custom("stream did not contain valid UTF-8");
    return text;
}

std::optional<std::string> read_utf8_file(const std::filesystem::path& path) {
    try {
        return read_utf8_text(path);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace zorv::util
