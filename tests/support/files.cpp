// The file helpers of tests/support/e2e.hpp that every system's tests use.
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "tests/support/e2e.hpp"

namespace zorv::testing {

namespace fs = std::filesystem;

// Errors go to ec because a destructor must not throw; a folder that still cannot be removed is
// left behind.
TempDir::~TempDir() {
    std::error_code ec;
    // Make everything writable again so removal cannot fail on read-only fixtures.
    for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        // Links are skipped so their targets are untouched; a folder gets owner bits before the
        // iterator steps into it, so an unreadable folder becomes walkable.
        if (!it->is_symlink(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(path_, ec);
}

void write_text(const fs::path& path, const std::string& content) {
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    // Binary mode keeps "\n" from turning into "\r\n" on Windows, so the file holds exactly
    // `content`.
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    if (!f) throw std::runtime_error("cannot write " + path.string());
    f << content;
}

std::string read_text(const fs::path& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) throw std::runtime_error("cannot read " + path.string());
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Unlike read_text, a missing or unreadable file yields "" instead of throwing.
std::string read_file_or_empty(const fs::path& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return {};
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// getline drops each '\n' and a trailing one adds no empty entry: "a\nb\n" gives {"a","b"}, ""
// gives {}; '\r' stays in the line.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Padded base64: each three bytes form a 24-bit value cut into four 6-bit digits. E.g. "M" (0x4D)
// gives value 0x4D0000, digits 19 'T' and 16 'Q', then "==", so "TQ==".
std::string base64(std::string_view bytes) {
    static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        // Casting to unsigned char first keeps bytes above 0x7f from sign-extending into the upper
        // bits.
        unsigned value = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) value |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) value |= static_cast<unsigned char>(bytes[i + 2]);
        out += kDigits[(value >> 18) & 63];
        out += kDigits[(value >> 12) & 63];
        out += i + 1 < bytes.size() ? kDigits[(value >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? kDigits[value & 63] : '=';
    }
    return out;
}

std::string text_of_html(std::string_view html) {
    std::string text;
    for (std::size_t i = 0; i < html.size(); ++i) {
        if (html[i] == '<') {
            const std::size_t close = html.find('>', i);
            if (close == std::string_view::npos) break;
            i = close;
        } else if (html[i] == '&') {
            const std::size_t semi = html.find(';', i);
            const std::string_view name =
                semi == std::string_view::npos || semi - i > 10 ? std::string_view() : html.substr(i + 1, semi - i - 1);
            static constexpr std::pair<std::string_view, char> kNamed[] = {
                {"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}};
            const auto named = std::find_if(std::begin(kNamed), std::end(kNamed),
                                            [&](const auto& entry) { return entry.first == name; });
            if (named != std::end(kNamed)) {
                text += named->second;
            } else if (name.size() > 1 && name[0] == '#') {
                const bool hex = name[1] == 'x' || name[1] == 'X';
                const long code = std::strtol(std::string(name.substr(hex ? 2 : 1)).c_str(), nullptr, hex ? 16 : 10);
                // Zero, unparsable or non-ASCII codes keep the reference as written, e.g. "&#233;"
                // stays "&#233;".
                if (code <= 0 || code > 0x7f) {
                    text += html.substr(i, semi - i + 1);  // only ASCII is looked for
                } else {
                    text += static_cast<char>(code);
                }
            } else {
                // continue skips i = semi, so only the '&' is taken and the rest is scanned again:
                // "&nbsp;" and "a & b" come out unchanged.
                text += '&';
                continue;
            }
            i = semi;
        } else {
            text += html[i];
        }
    }
    return text;
}

}  // namespace zorv::testing
