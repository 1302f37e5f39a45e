#include "util/markdown_text.hpp"

#include <algorithm>

namespace zorv::util {

std::string single_line(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F) c = ' ';
    }
    return out;
}

std::string markdown_code_span(std::string_view text) {
    std::string content = single_line(text);
    std::size_t longest = 0;
    std::size_t run = 0;
    for (char c : content) {
        run = c == '`' ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    std::string fence(longest + 1, '`');
    bool pad = !content.empty() && (content.front() == '`' || content.back() == '`');
    std::string out = fence;
    if (pad) out += ' ';
    out += content;
    if (pad) out += ' ';
    out += fence;
    return out;
}

namespace {

bool opens_or_closes_fence(std::string_view line) {
    std::size_t start = line.find_first_not_of(" \t");
    return start != std::string_view::npos && line.substr(start).starts_with("```");
}

}  // namespace

std::string rewrite_prose(std::string_view text, const std::function<std::string(std::string_view)>& rewrite) {
    std::string out;
    out.reserve(text.size());
    bool in_fence = false;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t nl = text.find('\n', pos);
        std::size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
        std::string_view line = text.substr(pos, end - pos);
        pos = end;
        std::string_view ending;
        if (line.ends_with("\r\n")) {
            ending = line.substr(line.size() - 2);
        } else if (line.ends_with('\n')) {
            ending = line.substr(line.size() - 1);
        }
        std::string_view body = line.substr(0, line.size() - ending.size());
        if (opens_or_closes_fence(body)) {
            in_fence = !in_fence;
            out += line;
            continue;
        }
        if (in_fence) {
            out += line;
            continue;
        }
        std::size_t piece_start = 0;
        for (std::size_t index = 0;; ++index) {
            std::size_t tick = body.find('`', piece_start);
            std::string_view piece =
                body.substr(piece_start, tick == std::string_view::npos ? std::string_view::npos : tick - piece_start);
            if (index % 2 == 0) {
                out += rewrite(piece);
            } else {
                out += piece;
            }
            if (tick == std::string_view::npos) break;
            out += '`';
            piece_start = tick + 1;
        }
        out += ending;
    }
    return out;
}

std::string escape_mustache_segment(std::string_view segment) {
    std::string out;
    out.reserve(segment.size());
    std::size_t pos = 0;
    while (true) {
        std::size_t at = segment.find("{{", pos);
        if (at == std::string_view::npos) break;
        out += segment.substr(pos, at - pos);
        out += "&#123;&#123;";
        pos = at + 2;
    }
    out += segment.substr(pos);
    return out;
}

std::string escape_lt(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '<') {
            out += "&lt;";
        } else {
            out += c;
        }
    }
    return out;
}

std::string escape_mustache(std::string_view text) { return rewrite_prose(text, escape_mustache_segment); }

}  // namespace zorv::util
