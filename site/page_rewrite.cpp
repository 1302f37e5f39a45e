#include "site/page_rewrite.hpp"

#include "site/page_rewrite_steps.hpp"

namespace zorv::site {

std::size_t origin_at(const Piece& piece, std::size_t at) {
    auto after = std::upper_bound(piece.spans.begin(), piece.spans.end(), at,
                                  [](std::size_t pos, const Span& span) { return pos < span.at; });
    if (after == piece.spans.begin()) return kNowhere;
    const Span& span = *(after - 1);
    return at < span.at + span.size ? span.origin + (at - span.at) : kNowhere;
}

namespace {

// Drops empty prose pieces and gives up where two code spans come to touch
// (their backticks would meet).
std::vector<Piece> settled(std::vector<Piece> pieces, OneReading& page) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        Piece& piece = pieces[i];
        if (piece.kind == util::MarkdownPartKind::Prose && piece.text.empty()) continue;
        if (kept > 0 && pieces[kept - 1].kind == util::MarkdownPartKind::CodeSpan &&
            piece.kind == util::MarkdownPartKind::CodeSpan) {
            page.gave_up = true;
        }
        if (kept > 0 && pieces[kept - 1].kind == util::MarkdownPartKind::Prose &&
            piece.kind == util::MarkdownPartKind::Prose) {
            Piece& last = pieces[kept - 1];
            for (Span span : piece.spans) {
                span.at += last.text.size();
                last.spans.push_back(span);
            }
            last.text += piece.text;
            continue;
        }
        if (kept != i) pieces[kept] = std::move(piece);
        ++kept;
    }
    pieces.resize(kept);
    return pieces;
}

// Whether settled() would leave `pieces` as they are.
bool is_settled(const std::vector<Piece>& pieces) {
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (pieces[i].kind == util::MarkdownPartKind::Prose && pieces[i].text.empty()) return false;
        if (i > 0 && pieces[i].kind == pieces[i - 1].kind &&
            (pieces[i].kind == util::MarkdownPartKind::Prose || pieces[i].kind == util::MarkdownPartKind::CodeSpan))
            return false;
    }
    return true;
}

// A rewrite of one prose piece (`rewrite`) and the pieces it applies to
// (`needs`).
template <class Needs, class Rewrite>
struct ProseRewrite {
    Needs needs;
    Rewrite rewrite;
};
template <class Needs, class Rewrite>
ProseRewrite(Needs, Rewrite) -> ProseRewrite<Needs, Rewrite>;

// Applies rewrites of one prose piece to every prose piece, in turn: each
// to the pieces the one before wrote of it. A rewrite writes prose and code
// spans in turn, so the pieces of one piece never meet another's prose.
template <class... Rewrites>
std::vector<Piece> rewrite_pieces(std::vector<Piece> pieces, OneReading& page, const Rewrites&... rewrites) {
    const auto needed = [&](const Piece& piece) {
        return piece.kind == util::MarkdownPartKind::Prose && (rewrites.needs(std::string_view(piece.text)) || ...);
    };
    if (std::none_of(pieces.begin(), pieces.end(), needed)) return pieces;
    std::vector<Piece> out;
    // A rewritten piece may split in three (prose, code span, prose).
    out.reserve(pieces.size() * 2 + 8);
    std::vector<Piece> now;
    std::vector<Piece> next;
    const auto apply = [&](const auto& step) {
        next.clear();
        for (auto& piece : now) {
            if (piece.kind != util::MarkdownPartKind::Prose || !step.needs(std::string_view(piece.text))) {
                next.push_back(std::move(piece));
                continue;
            }
            const std::size_t first = next.size();
            {
                PieceOut sink(page, next);
                sink.from(piece);
                step.rewrite(sink, std::string_view(piece.text));
            }
            // Backticks that close nothing in the block: a rewrite there may
            // change which runs the site's reader pairs into code.
            if (!page.gave_up && page.near_stray_backtick(piece)) {
                std::string written;
                for (std::size_t k = first; k < next.size(); ++k) written += next[k].str();
                if (written != piece.text) page.gave_up = true;
            }
        }
        std::swap(now, next);
    };
    for (auto& piece : pieces) {
        if (!needed(piece)) {
            out.push_back(std::move(piece));
            continue;
        }
        now.clear();
        now.push_back(std::move(piece));
        (apply(rewrites), ...);
        for (auto& written : now) out.push_back(std::move(written));
    }
    return settled(std::move(out), page);
}

// convert_wikilinks over the pieces: a wikilink whose title holds code spans
// takes them into its label.
std::vector<Piece> convert_wikilink_pieces(std::vector<Piece> pieces, OneReading& page, const WikiLinkIndex& index,
                                           std::vector<std::string>& unresolved) {
    if (std::none_of(pieces.begin(), pieces.end(),
                     [](const Piece& piece) {
                         return piece.kind == util::MarkdownPartKind::Prose &&
                                piece.text.find("[[") != std::string::npos;
                     }) &&
        is_settled(pieces))
        return pieces;
    std::vector<Piece> out;
    // A rewritten piece may split in three (prose, code span, prose).
    out.reserve(pieces.size() * 2 + 8);
    std::size_t looked_to = 0;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (pieces[i].kind != util::MarkdownPartKind::Prose) {
            out.push_back(std::move(pieces[i]));
            continue;
        }
        if (pieces[i].text.find("[[") == std::string::npos) {
            out.push_back(std::move(pieces[i]));
            continue;
        }
        if (page.near_stray_backtick(pieces[i])) page.gave_up = true;
        PieceOut sink(page, out);
        sink.from(pieces[i]);
        std::string_view segment = pieces[i].text;
        while (true) {
            const std::size_t open = convert_wikilinks_segment(segment, index, unresolved, sink);
            if (open == std::string_view::npos) break;
            // A code span is judged as read: one over lines ends the look,
            // though its line break may have become a space.
            const auto closing = util::wikilink_close(pieces, std::max(i + 1, looked_to), [](const Piece& piece) {
                return piece.kind == util::MarkdownPartKind::CodeSpan ? piece.part->text : piece.str();
            });
            const std::size_t last = closing.first;
            const std::size_t close = closing.second;
            if (close == std::string_view::npos) {
                looked_to = last;
                sink.copy(segment.substr(open));
                break;
            }
            // The inner text over the pieces, and where each piece's share starts in it.
            std::string inner(segment.substr(open + 2));
            std::vector<std::pair<std::size_t, std::size_t>> shares{{0, i}};  // start in inner, piece
            for (std::size_t k = i + 1; k < last; ++k) {
                shares.emplace_back(inner.size(), k);
                inner += pieces[k].str();
            }
            shares.emplace_back(inner.size(), last);
            inner += pieces[last].text.substr(0, close);
            bool has_label = false;
            auto [target, label] = split_trimmed(inner, '|', has_label);
            if (!has_label) label = target;
            const auto label_begin = static_cast<std::size_t>(label.data() - inner.data());
            const std::size_t label_end = label_begin + label.size();
            // The "|" may be inside a code span of the label.
            if (has_label || inner.find('|') != std::string::npos) page.gave_up = true;
            // Writes the label, pieces in turn; a bound inside a code span gives up.
            auto write_label = [&] {
                for (std::size_t s = 0; s < shares.size(); ++s) {
                    const std::size_t begin = shares[s].first;
                    const std::size_t end = s + 1 < shares.size() ? shares[s + 1].first : inner.size();
                    const std::size_t lo = std::max(begin, label_begin);
                    const std::size_t hi = std::min(end, label_end);
                    if (lo >= hi) continue;
                    const Piece& piece = pieces[shares[s].second];
                    if (piece.kind != util::MarkdownPartKind::Prose) {
                        if (lo != begin || hi != end) page.gave_up = true;
                        sink.keep(piece);
                        continue;
                    }
                    // The first share is the rest of the segment after "[[".
                    const std::string_view text = s == 0 ? segment.substr(open + 2) : std::string_view(piece.text);
                    sink.copy_from(piece, text.substr(lo - begin, hi - lo));
                }
            };
            if (sink.ends_with("!") && !sink.ends_with("\\!")) sink.pop_back();
            if (close + 2 < pieces[last].text.size() && pieces[last].text[close + 2] == '(') page.gave_up = true;
            bool has_anchor = false;
            auto [path, anchor] = split_trimmed(target, '#', has_anchor);
            // As written first, then with one ".md" fewer at a time.
            auto found = index.find(path);
            while (found == index.end() && path.ends_with(".md")) {
                path.remove_suffix(3);
                found = index.find(path);
            }
            if (found != index.end()) {
                sink.add("[");
                write_label();
                sink.add("](");
                sink.add(found->second);
                if (has_anchor) {
                    sink.add("#");
                    sink.add(sink.heading_slug(anchor));
                }
                sink.add(")");
            } else {
                sink.bare_label(segment.data() + open, label,
                                close + 2 < pieces[last].text.size() ? pieces[last].text[close + 2] : '\n');
                write_label();
                if (std::find(unresolved.begin(), unresolved.end(), target) == unresolved.end()) {
                    unresolved.emplace_back(target);
                }
            }
            i = last;
            sink.from(pieces[last]);
            segment = std::string_view(pieces[last].text).substr(close + 2);
        }
    }
    return settled(std::move(out), page);
}

// The pieces of `body` as read, with the joiners of
// keep_component_lines_in_text put in.
std::vector<Piece> read_pieces(OneReading& page) {
    const std::string_view body = page.body;
    const std::vector<ComponentJoin> joiners = component_joiners(body, page.reading);
    page.stray_backticks.assign(page.reading.blocks.size(), false);
    std::vector<Piece> pieces;
    pieces.reserve(page.reading.parts.size());
    std::size_t offset = 0;
    auto joiner = joiners.begin();
    const bool comments = body.find("<!--") != std::string_view::npos;
    const bool escaped_braces = body.find("\\{{") != std::string_view::npos;
    for (const auto& part : page.reading.parts) {
        const std::size_t end = offset + part.text.size();
        Piece piece{part.kind, {}, {}, &part};
        std::size_t from = offset;
        // Code and line endings without a joiner keep their bytes where they are.
        if (part.kind != util::MarkdownPartKind::Prose && (joiner == joiners.end() || joiner->from >= end)) {
            piece.borrowed = true;
            pieces.push_back(std::move(piece));
            offset = end;
            continue;
        }
        for (; joiner != joiners.end() && joiner->from < end; ++joiner) {
            if (joiner->from < offset) continue;
            if (part.kind == util::MarkdownPartKind::Prose && joiner->from > from)
                piece.spans.push_back({piece.text.size(), joiner->from - from, from});
            piece.text += body.substr(from, joiner->from - from);
            // A line break inside a code span goes with the line's containers.
            piece.text += joiner->from == joiner->to ? "\xE2\x81\xA0" : " ";
            from = joiner->to;
        }
        if (part.kind == util::MarkdownPartKind::Prose && end > from)
            piece.spans.push_back({piece.text.size(), end - from, from});
        piece.text += body.substr(from, end - from);
        if (part.kind == util::MarkdownPartKind::Prose) {
            piece.part = nullptr;
            // A "<!--" that no "-->" of its block closes, or a backslash
            // before "{{" (escaped, it would escape the "&" instead).
            if ((comments && part.text.find("<!--") != std::string_view::npos) ||
                (escaped_braces && part.text.find("\\{{") != std::string_view::npos))
                page.gave_up = true;
            for (std::size_t at = part.text.find('`'); at != std::string_view::npos; at = part.text.find('`', at + 1)) {
                const std::size_t block = page.block_of(offset + at);
                if (block != util::MarkdownReading::kNoBlock) page.stray_backticks[block] = true;
            }
        }
        pieces.push_back(std::move(piece));
        offset = end;
    }
    return pieces;
}

// What the last rewrite of the one reading (disarm_site_syntax_parts) asks
// of the body as read about a byte of the rewritten pieces: whether an emoji
// shortcut there stands in a block of text, and whether the site's attribute
// reader takes a "{" there. The "{" is answered by the body's own reading
// only where the rewrites left its block, and the line after it, as the
// body has them (its bytes copied in one run, no byte put in or left out):
// what the reader takes depends on what stands around it.
class BodyPlaces {
public:
    BodyPlaces(const OneReading& page, const std::vector<Piece>& pieces) : page_(page), pieces_(pieces) {}

    std::optional<bool> shortcut_shows(const Piece& piece, std::size_t at) const {
        const std::size_t origin = origin_at(piece, at);
        if (origin == kNowhere) return std::nullopt;
        const std::size_t block = page_.block_of(origin);
        if (block == util::MarkdownReading::kNoBlock || page_.reading.blocks[block].html) return false;
        // A paragraph opening with "[" may read as a reference definition
        // once a rewrite took brackets out of its text ("[a [x](y.md)]: z").
        if (page_.defines_references) {
            const std::size_t first = page_.reading.blocks[block].offset;
            const std::size_t line = first == 0 ? std::string_view::npos : page_.body.rfind('\n', first - 1);
            const std::size_t from = line == std::string_view::npos ? 0 : line + 1;
            if (page_.body.substr(from, first + 1 - from).find('[') != std::string_view::npos) return std::nullopt;
        }
        return true;
    }

    std::optional<bool> brace_taken(const Piece& piece, std::size_t at) const {
        const std::size_t origin = origin_at(piece, at);
        if (origin == kNowhere) return std::nullopt;
        const auto& blocks = page_.reading.blocks;
        const std::size_t block = page_.block_of(origin);
        if (block == util::MarkdownReading::kNoBlock) return std::nullopt;
        const std::string_view body = page_.body;
        // From the line break before the block's first line to the one
        // ending the line where the next block starts.
        const std::size_t first = blocks[block].offset;
        const std::size_t line = first == 0 ? std::string_view::npos : body.rfind('\n', first - 1);
        const std::size_t from = line == std::string_view::npos ? 0 : line;
        const std::size_t next = block + 1 < blocks.size() ? blocks[block + 1].offset : body.size();
        const std::size_t to = std::min(body.find('\n', std::min(next, body.size())), body.size() - 1) + 1;
        if (!copied_as_read(piece, at, origin, from, to)) return std::nullopt;
        if (!taken_) taken_ = attribute_list_braces(body, page_.reading);
        return std::binary_search(taken_->begin(), taken_->end(), origin);
    }

private:
    // A run of bytes of the rewritten text copied from the body as they stand there.
    struct Run {
        std::size_t at = 0;  // in the pieces' text, one after the other
        std::size_t origin = 0;
        std::size_t size = 0;
    };

    // Whether the body's bytes [from, to) stand in the rewritten text as one
    // run, the byte at `at` of `piece` (from `origin`) among them, and the
    // text's ends where the body's are.
    bool copied_as_read(const Piece& piece, std::size_t at, std::size_t origin, std::size_t from,
                        std::size_t to) const {
        if (runs_.empty()) collect_runs();
        const auto k = static_cast<std::size_t>(&piece - pieces_.data());
        const std::size_t pos = starts_[k] + at;
        auto after =
            std::upper_bound(runs_.begin(), runs_.end(), pos, [](std::size_t p, const Run& run) { return p < run.at; });
        if (after == runs_.begin()) return false;
        const Run& run = *(after - 1);
        if (pos >= run.at + run.size || run.origin + (pos - run.at) != origin) return false;
        if (run.origin > from || run.origin + run.size < to) return false;
        if (from == 0 && run.at != 0) return false;
        return to < page_.body.size() || run.at + run.size == starts_.back();
    }

    void collect_runs() const {
        std::size_t at = 0;
        const auto add = [&](std::size_t pos, std::size_t origin, std::size_t size) {
            if (size == 0) return;
            if (!runs_.empty() && runs_.back().at + runs_.back().size == pos &&
                runs_.back().origin + runs_.back().size == origin) {
                runs_.back().size += size;
            } else {
                runs_.push_back({pos, origin, size});
            }
        };
        for (const Piece& piece : pieces_) {
            starts_.push_back(at);
            if (piece.borrowed) {
                add(at, static_cast<std::size_t>(piece.part->text.data() - page_.body.data()), piece.part->text.size());
            } else if (piece.kind == util::MarkdownPartKind::Prose) {
                for (const Span& span : piece.spans) add(at + span.at, span.origin, span.size);
            }
            at += piece.str().size();
        }
        starts_.push_back(at);
        if (runs_.empty()) runs_.push_back({at, 0, 0});
    }

    const OneReading& page_;
    const std::vector<Piece>& pieces_;
    mutable std::vector<Run> runs_;
    mutable std::vector<std::size_t> starts_;  // where each piece starts, and where the last ends
    mutable std::optional<std::vector<std::size_t>> taken_;
};

// The body rewritten on one reading, or nothing where a rewrite would make
// it read otherwise (then it is rewritten step by step).
std::optional<std::string> rewrite_body_once(std::string_view body, const WikiLinkIndex* index,
                                             std::vector<std::string>& unresolved, const PagePlace& place) {
    OneReading page{body,      util::read_markdown(body), {}, false, body.find("]:") != std::string_view::npos, false,
                    place.memo};
    // A line of "|", "-", ":" and blanks: the lines holding a "|".
    for (std::size_t bar = body.find('|'); bar != std::string_view::npos;) {
        const std::size_t line = bar == 0 ? 0 : body.rfind('\n', bar - 1) + 1;
        const std::size_t end = std::min(body.find('\n', bar), body.size());
        const std::string_view row = body.substr(line, end - line);
        if (row.find('-') != std::string_view::npos && row.find_first_not_of("|:- \t\r>") == std::string_view::npos) {
            page.may_hold_tables = true;
            break;
        }
        bar = body.find('|', end);
    }
    if (page.defines_references && reads_lines_below_definitions(body, page.reading.parts)) return std::nullopt;
    // A link target over a line break is put on one line first.
    if (opens_target_it_does_not_close(body) && !broken_link_targets(body, page.reading.parts, &place).empty())
        return std::nullopt;
    // A tag of a paragraph over lines is read with the lines it spans, as
    // the rewrites step by step read it.
    for (const auto& [first, end] : page.reading.raw_html) {
        const std::string_view html = body.substr(first, end - first);
        if (html.find('\n') != std::string_view::npos && is_raw_tag(html)) return std::nullopt;
    }
    if (html_block_tag_over_lines(body, page.reading)) return std::nullopt;
    std::vector<Piece> pieces = read_pieces(page);
    if (page.gave_up) return std::nullopt;
    // A comment over lines of a paragraph ends where the paragraph's text
    // lets it end; rewritten text may end it elsewhere.
    for (const auto& part : page.reading.parts) {
        if (part.kind == util::MarkdownPartKind::Comment && part.text.find('\n') != std::string_view::npos) {
            const auto at = static_cast<std::size_t>(part.text.data() - body.data());
            if (!page.in_html(at, at)) return std::nullopt;
        }
    }
    if (index) pieces = convert_wikilink_pieces(std::move(pieces), page, *index, unresolved);
    if (page.gave_up) return std::nullopt;
    const auto holds = [](std::string_view what) {
        return [what](std::string_view segment) { return segment.find(what) != std::string_view::npos; };
    };
    pieces = rewrite_pieces(
        std::move(pieces), page,
        ProseRewrite{may_hold_rewritten_links,
                     [&](PieceOut& out, std::string_view segment) {
                         rewrite_relative_links_segment(out, segment, &place, out.following());
                     }},
        ProseRewrite{holds("://"),
                     [](PieceOut& out, std::string_view segment) { quote_localhost_urls_segment(out, segment); }},
        ProseRewrite{holds("{{"), [](PieceOut& out, std::string_view segment) {
                         std::size_t pos = 0;
                         for (std::size_t at = segment.find("{{"); at != std::string_view::npos;
                              at = segment.find("{{", pos)) {
                             out.copy(segment.substr(pos, at - pos));
                             if (util::escaped_braces_at(segment, at).starts_with('{')) {
                                 out.copy(segment.substr(at, 1));
                                 out.add("&#123;");
                             } else {
                                 out.add("&#123;&#123;");
                             }
                             pos = at + 2;
                         }
                         out.copy(segment.substr(pos));
                     }});
    if (page.gave_up) return std::nullopt;

    // Stray "<": the tags of the body as first read.
    std::vector<std::size_t> prose;
    std::vector<std::string_view> segments;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (pieces[i].kind != util::MarkdownPartKind::Prose) continue;
        prose.push_back(i);
        segments.push_back(pieces[i].text);
    }
    std::vector<std::optional<std::string>> written = escape_stray_lt_segments(
        segments,
        [&](std::size_t s, std::size_t at) {
            const std::size_t origin = origin_at(pieces[prose[s]], at);
            if (origin == kNowhere) {
                page.gave_up = true;
                return TagPlace{};
            }
            return tag_place(page.reading, origin, &page.block_hint);
        },
        &place);
    const auto escapes = [](std::string_view text) {
        std::size_t count = 0;
        for (std::size_t at = text.find("&lt;"); at != std::string_view::npos; at = text.find("&lt;", at + 4)) ++count;
        return count;
    };
    for (std::size_t s = 0; s < prose.size(); ++s) {
        Piece& piece = pieces[prose[s]];
        if (written[s]) {
            // A tag or "<" turned into text, where that may change how the
            // page reads; a reference definition no longer one.
            if (escapes(*written[s]) != escapes(piece.text) && page.risky(piece)) page.gave_up = true;
            if (script_reference_definition_at(piece.text) != std::string_view::npos) page.gave_up = true;
            piece.text = *std::move(written[s]);
        }
        // A source left out is rare, and an image left without one becomes
        // text with a code span of its own where Markdown reads it: such a
        // page is read anew, step by step.
        if (piece.text.find('<') != std::string::npos && may_name_source(piece.text) &&
            drop_relative_sources_segment(piece.text, place.site) != piece.text)
            page.gave_up = true;
        if (piece.text.find("{{") != std::string::npos) page.gave_up = true;
    }
    if (page.gave_up) return std::nullopt;

    std::string text;
    text.reserve(body.size() + body.size() / 8);
    std::vector<std::size_t> ends;
    bool title_backticks = false;
    bool braces_unsure = false;
    disarm_site_syntax_parts(
        pieces,
        [&](const Piece& piece) {
            if (!piece.part) {
                // Prose: where its first byte read stands.
                const std::size_t at = piece.spans.empty() ? kNowhere : piece.spans.front().origin;
                return at == kNowhere || page.in_html(at, at);
            }
            const auto at = static_cast<std::size_t>(piece.part->text.data() - body.data());
            return page.in_html(at, at);
        },
        text, &ends, &title_backticks, nullptr, nullptr, &braces_unsure, nullptr, BodyPlaces(page, pieces));
    if (title_backticks) return std::nullopt;
    if (braces_unsure) {
        // Whether the site's attribute reader takes a "{" depends on what
        // stands around it as rewritten ("[[a]]{.c}" is a link's list once
        // the wikilink is one): the rewritten text is read once more for
        // the last rewrite, as the step-by-step rewrite reads it.
        std::string rewritten;
        rewritten.reserve(text.size());
        for (const Piece& piece : pieces) rewritten += piece.str();
        return util::mark_code_braces(disarm_site_syntax(util::escape_mustache(rewritten)));
    }
    std::vector<util::MarkdownPart> parts;
    parts.reserve(pieces.size());
    std::size_t begin = 0;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        util::MarkdownPart part{pieces[i].kind, std::string_view(text).substr(begin, ends[i] - begin), 0, std::nullopt};
        if (const util::MarkdownPart* read = pieces[i].part) {
            part.container_prefix = read->container_prefix;
            if (read->heading_line) {
                const std::size_t nl = begin == 0 ? std::string::npos : text.rfind('\n', begin - 1);
                const std::size_t line = nl == std::string::npos ? 0 : nl + 1;
                const std::size_t next = text.find('\n', line);
                part.heading_line = std::make_pair(line, next == std::string::npos ? text.size() : next + 1);
            }
        }
        parts.push_back(part);
        begin = ends[i];
    }
    return util::mark_code_braces(text, parts);
}

// The body of a page rewritten step by step, each rewrite reading the text
// the one before wrote.
std::string rewrite_body_stepwise(std::string_view body, const WikiLinkIndex* index,
                                  std::vector<std::string>& unresolved, const PagePlace& place) {
    // Wikilinks first: a code span over lines is no part of one, though
    // keeping component lines in text may join its lines.
    std::string out = index ? convert_wikilinks(body, *index, unresolved) : std::string(body);
    out = keep_component_lines_in_text(out);
    out = quote_localhost_urls(rewrite_relative_links(out, place));
    out = drop_relative_sources(code_spans_as_written(out, escape_stray_lt(util::escape_mustache(out), &place)),
                                place.site);
    // Again: text that was code before tags became text may be prose now.
    return join_element_lines(util::mark_code_braces(disarm_site_syntax(util::escape_mustache(out))));
}

std::string rewrite_body(std::string_view body, const WikiLinkIndex* index, std::vector<std::string>& unresolved,
                         const PagePlace& place) {
    const std::size_t known = unresolved.size();
    const PageReferences uses(body);
    PagePlace here = place;
    if (!here.references) here.references = &uses;
    // The uses of references leading nowhere become links first, which
    // either rewrite then writes as text.
    const std::optional<std::string> inlined = inline_dead_reference_uses(body, here, index != nullptr);
    if (inlined) body = *inlined;
    here.references_inlined = true;
    if (auto once = rewrite_body_once(body, index, unresolved, here)) return join_element_lines(*std::move(once));
    unresolved.resize(known);
    return rewrite_body_stepwise(body, index, unresolved, here);
}

}  // namespace

std::string guard_page_text(std::string_view text, PageGuard guard) {
    if (guard == PageGuard::None) return std::string(text);
    const std::string marker(std::max<std::size_t>(3, util::longest_run(text, ':') + 1), ':');
    std::size_t end_tags = 0;
    for (std::size_t at = text.find("</"); at != std::string_view::npos; at = text.find("</", at + 2)) {
        const std::string_view name = text.substr(at + 2, 3);
        if (name.size() == 3 && (name[0] | 0x20) == 'd' && (name[1] | 0x20) == 'i' && (name[2] | 0x20) == 'v')
            ++end_tags;
    }
    std::string out;
    out.reserve(text.size() + marker.size() * 2 + end_tags * 11 + 16);
    // A blank line after it, so that a Markdown reader that knows no
    // containers reads the text after it as the text alone (an indented
    // line goes on no paragraph).
    out.append(marker).append(" v-pre\n\n");
    if (end_tags) {
        for (std::size_t i = 0; i < end_tags; ++i) out += "<div>";
        out += "\n\n";
    }
    out += text;
    const auto end_line = [&] {
        if (!out.empty() && out.back() != '\n') out += '\n';
    };
    // What the guard writes after the text is no code of a fence the text
    // leaves open: the fence is closed first, after the text's last line, so
    // that its code is what a reader of the text alone shows to its end.
    if (end_tags || guard == PageGuard::Region) {
        const std::string closer = util::open_fence_closer(text);
        if (!closer.empty()) {
            end_line();
            out.append(closer).append("\n");
        }
    }
    if (end_tags) {
        end_line();
        out += '\n';
        for (std::size_t i = 0; i < end_tags; ++i) out += "</div>";
        out += '\n';
    }
    if (guard == PageGuard::Region) {
        end_line();
        out += marker;
    }
    return out;
}

std::string rewrite_page(std::string_view text, const PageRewrite& how) {
    std::vector<std::string> unread;
    std::vector<std::string>& unresolved = how.unresolved ? *how.unresolved : unread;
    return keep_file_imports_as_text(rewrite_after_frontmatter(text, how.guard, [&](std::string_view note) {
        // A lone "\r" ends a line for the site's reader, which reads it as
        // "\n"; the finders of reference definitions and of their uses look
        // for "\n". A page that may define a reference ("]:") is written
        // with the line feeds the site reads, which show the same.
        std::optional<std::string> fed;
        if (note.find('\r') != std::string_view::npos && note.find("]:") != std::string_view::npos)
            fed = util::lone_crs_as_line_feeds(note);
        if (fed) note = *fed;
        const std::optional<std::string> closed = close_fences_at_container_ends(note);
        std::string_view read = closed ? std::string_view(*closed) : note;
        const std::optional<std::string> visible = leave_out_hidden_text(read);
        if (visible) read = *visible;
        std::string shown = html_blocks_as_source(read);
        if (auto titled = alert_titles_as_written(shown)) shown = *std::move(titled);
        const std::string_view body = shown;
        const auto rewrite = [&](std::string_view page, std::vector<std::string>& listed) {
            return how.stepwise ? rewrite_body_stepwise(page, how.index, listed, how.place)
                                : rewrite_body(page, how.index, listed, how.place);
        };
        if (how.index && body != read) {
            // The wikilinks of a block shown as its source are the note's all
            // the same, which `zorv check` looks up: those leading nowhere
            // are listed as the page with its blocks read as text lists them.
            rewrite(read, unresolved);
            std::vector<std::string> listed;
            return keep_heading_ids(body, rewrite(body, listed));
        }
        return keep_heading_ids(body, rewrite(body, unresolved));
    }));
}

std::string rewrite_wiki_page(std::string_view text, const WikiLinkIndex& index, std::vector<std::string>& unresolved,
                              const PagePlace& place) {
    return rewrite_page(text, {&index, &unresolved, place, false, PageGuard::None});
}

std::string rewrite_spec_page(std::string_view text, const PagePlace& place) {
    return rewrite_page(text, {.place = place, .guard = PageGuard::None});
}

std::string rewrite_wiki_page_stepwise(std::string_view text, const WikiLinkIndex& index,
                                       std::vector<std::string>& unresolved, const PagePlace& place) {
    return rewrite_page(text, {&index, &unresolved, place, true, PageGuard::None});
}

std::string rewrite_spec_page_stepwise(std::string_view text, const PagePlace& place) {
    return rewrite_page(text, {.place = place, .stepwise = true, .guard = PageGuard::None});
}

}  // namespace zorv::site
