/*
 * Pulls pieces of the status record out of Markdown files: knowledge notes, task files and run
 * folders. text_lines first splits a text into lines and body_of skips its front matter. The
 * public readers then filter those lines into bullet items, FAQ answers, task-file question/answer
 * pairs, or the overview excerpt with managed regions, headings and quotes removed. Files are read
 * through util::read_utf8_file_below, and a file that cannot be read gives an empty result.
 */
#include "report/status_text.hpp"

#include <system_error>

#include "util/text_file.hpp"
#include "knowledge/frontmatter.hpp"
#include "knowledge/knowledge.hpp"
#include "platform/file_status.hpp"
#include "platform/folder.hpp"
#include "platform/path_text.hpp"
#include "util/utf8_text.hpp"

namespace zorv::report {

namespace fs = std::filesystem;

namespace {

// Most characters (Unicode scalar values) of the overview excerpt.
constexpr std::size_t kOverviewExcerptChars = 2400;

// The lines of a text split at "\n", each without one ending "\r"; a final
// line feed does not start another line.
std::vector<std::string_view> text_lines(std::string_view text) {
    // For example, "a\r\nb\n" gives "a" and "b", "\n\n" gives two empty lines, and an empty text
    // gives none. The views point into `text`, which must outlive them.
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

// Joins lines[from..] with "\n" between them and no final line feed; a `from` at or past the end
// gives an empty string.
std::string join_lines(const std::vector<std::string_view>& lines, std::size_t from) {
    std::string out;
    for (std::size_t i = from; i < lines.size(); ++i) {
        if (i > from) out.push_back('\n');
        out.append(lines[i]);
    }
    return out;
}

// The body after a front matter that parses, else the whole text.
std::string_view body_of(std::string_view text) {
    if (auto parsed = knowledge::parse_frontmatter(text)) return parsed->second;
    return text;
}

bool is_region_marker(std::string_view t, std::string_view word) {
    for (std::string_view prefix : {std::string_view("<!-- velmora-doc:"), std::string_view("<!-- tarnel-doc:")}) {
        // The word must follow the colon directly, as in "<!-- velmora-doc:begin"; whatever comes
        // after the word is not checked.
        if (t.starts_with(prefix) && t.substr(prefix.size()).starts_with(word)) return true;
    }
    return false;
}

// The byte offset just after the first `count` characters of a UTF-8 text,
// or npos when the text holds no more than `count` characters.
std::size_t offset_after_chars(std::string_view text, std::size_t count) {
    std::size_t pos = 0;
    for (std::size_t n = 0; n < count; ++n) {
        if (pos >= text.size()) return std::string_view::npos;
        char32_t cp = 0;
        std::size_t len = util::utf8_decode(text, pos, cp);
        // A byte that does not decode (length 0) counts as one character of one byte, so the walk
        // always moves on. For example, "héllo" with count 2 gives 3, since 'h' takes 1 byte and
        // 'é' takes 2.
        pos += len == 0 ? 1 : len;
    }
    return pos < text.size() ? pos : std::string_view::npos;
}

}  // namespace

std::optional<fs::path> latest_run_log(const fs::path& runs_dir, std::string_view task_id) {
    const std::vector<std::string> names = platform::list_folder_sorted_if_possible(runs_dir);
    const fs::path log_name = platform::path_from_utf8(std::string(task_id) + ".log");
    // Names are walked from the greatest down, so the first run folder holding a log that is not a
    // folder wins.
    for (auto name = names.rbegin(); name != names.rend(); ++name) {
        fs::path log = runs_dir / platform::path_from_utf8(*name) / log_name;
        const auto status = platform::file_status_or_missing(log);
        if (status.exists() && !status.is_folder()) return log;
    }
    return std::nullopt;
}

std::vector<std::string> bullet_items(std::string_view text) {
    std::vector<std::string> out;
    for (auto line : text_lines(text)) {
        auto t = util::trim_unicode_ws(line);
        // Lines are trimmed first, so indented bullets count too, while a bare "-" is skipped.
        if (t.size() < 2 || !(t.starts_with("- ") || t.starts_with("* "))) continue;
        auto item = util::trim_unicode_ws(t.substr(2));
        if (!item.empty()) out.emplace_back(item);
    }
    return out;
}

std::vector<std::string> read_team_questions(const project::Project& project) {
    // A note reached through a link is not read, as the notes' walks read none.
    auto text = util::read_utf8_file_below(project::knowledge_path(project), "memory/open-questions.md");
    // A missing or unreadable file gives no questions.
    if (!text) return {};
    return bullet_items(body_of(*text));
}

std::string faq_answer(std::string_view text) {
    auto lines = text_lines(text);
    std::size_t first = 0;
    // Only "# " headings are skipped, and they are tested on the untrimmed line, so a "## "
    // heading or an indented heading starts the answer.
    while (first < lines.size() && (util::trim_unicode_ws(lines[first]).empty() || lines[first].starts_with("# "))) {
        ++first;
    }
    return std::string(util::trim_unicode_ws(join_lines(lines, first)));
}

std::vector<FaqEntry> task_answers(std::string_view text, const fs::path& file) {
    static constexpr std::string_view kQuestion = "Pregunta: ";
    static constexpr std::string_view kAnswer = "Respuesta: ";
    auto lines = text_lines(text);
    std::size_t i = 0;
    while (i < lines.size() && util::trim_unicode_ws(lines[i]) != "# Respuestas") ++i;
    std::vector<FaqEntry> out;
    // Without the heading, i is already lines.size(), so this loop finds nothing.
    for (++i; i < lines.size(); ++i) {
        // The question marker may stand anywhere on its line, and the question is the text after
        // it.
        const auto at = lines[i].find(kQuestion);
        if (at == std::string_view::npos) continue;
        if (i + 1 >= lines.size()) break;
        // The following line is used up whether or not it is an answer.
        auto next = util::trim_unicode_ws(lines[++i]);
        if (next.size() < kAnswer.size() || !next.starts_with(kAnswer)) continue;
        // Each pair is tagged with origin "equipo" and the task file it came from.
        out.push_back({std::string(util::trim_unicode_ws(lines[i - 1].substr(at + kQuestion.size()))),
                       std::string(util::trim_unicode_ws(next.substr(kAnswer.size()))), "equipo", file});
    }
    return out;
}

std::vector<FaqEntry> task_file_answers(const std::vector<StatusTask>& tasks) {
    std::vector<FaqEntry> out;
    for (const auto& task : tasks) {
        // The file is read by its name below its own folder, and a file that cannot be read adds
        // nothing.
        auto text = util::read_utf8_file_below(task.file.parent_path(), platform::utf8_of(task.file.filename()));
        if (!text) continue;
        auto entries = task_answers(*text, task.file);
        out.insert(out.end(), std::make_move_iterator(entries.begin()), std::make_move_iterator(entries.end()));
    }
    return out;
}

std::optional<std::string> overview_excerpt(std::string_view text) {
    std::vector<std::string_view> kept;
    bool in_region = false;
    for (auto line : text_lines(body_of(text))) {
        auto t = util::trim_unicode_ws(line);
        // The marker lines themselves are dropped, as is everything between begin and end; an end
        // without a begin changes nothing.
        if (is_region_marker(t, "begin")) {
            in_region = true;
        } else if (is_region_marker(t, "end")) {
            in_region = false;
        } else if (!in_region && !t.starts_with("# ") && !t.starts_with(">")) {
            kept.push_back(line);
        }
    }
    std::string joined = join_lines(kept, 0);
    std::string_view excerpt = util::trim_unicode_ws(joined);
    // limit is npos when the excerpt holds 2400 characters or fewer, which leaves it whole.
    if (auto limit = offset_after_chars(excerpt, kOverviewExcerptChars); limit != std::string_view::npos) {
        const std::string_view head = excerpt.substr(0, limit);
        // A longer excerpt is cut at its last blank line within the first 2400 characters, else at
        // its last line break, else right after the 2400th character.
        if (auto cut = head.rfind("\n\n"); cut != std::string_view::npos) {
            excerpt = head.substr(0, cut);
        } else if (auto cut_line = head.rfind('\n'); cut_line != std::string_view::npos) {
            excerpt = head.substr(0, cut_line);
        } else {
            excerpt = head;
        }
        excerpt = util::trim_unicode_ws(excerpt);
    }
    // A note holding only headings, quotes or managed regions gives nothing.
    if (excerpt.empty()) return std::nullopt;
    return std::string(excerpt);
}

std::optional<std::string> read_overview_excerpt(const project::Project& project) {
    auto text = util::read_utf8_file_below(project::knowledge_path(project), "00-overview.md");
    // A missing or unreadable note gives no excerpt.
    if (!text) return std::nullopt;
    return overview_excerpt(*text);
}

}  // namespace zorv::report
