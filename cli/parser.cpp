/*
 * Turns a list of argument words into Matches according to a CommandDef tree, or into a ParseExit
 * that carries help, version or error text with its stream and exit code. The ArgDef constructors
 * set each argument's kind, type, flag and value name. LevelParser reads the words once with a
 * single shared position, recursing into a new Level for each subcommand it meets.
 * parse_command_line then copies global values to every level. Callers read results with the
 * take_* functions, which remove each value as they return it, so every id can be taken only once.
 */
#include "cli/parser.hpp"

#include <algorithm>
#include <limits>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "platform/os.hpp"

namespace zorv::cli {

namespace {

// ASCII-only upper-casing for value names: "format" becomes FORMAT, and other bytes pass
// unchanged.
std::string upper(std::string s) {
    for (auto& c : s) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return s;
}

// "dry_run" becomes dry-run: users type --dry-run while code looks the value up as "dry_run".
std::string long_from_id(const std::string& id) {
    std::string s = id;
    std::replace(s.begin(), s.end(), '_', '-');
    return s;
}

// Single and List consume a value word; Switch and Counter never do. Positionals are filled by
// position, not through these option rules.
bool takes_value(const ArgDef& a) { return a.kind == ArgKind::Single || a.kind == ArgKind::List; }
bool is_positional(const ArgDef& a) { return a.kind == ArgKind::Positional || a.kind == ArgKind::PositionalList; }

// How an argument is named in messages: "--format <FORMAT>", "--json", "<ID>".
std::string display(const ArgDef& a) {
    if (is_positional(a)) return "<" + a.value_name + ">";
    std::string s = a.long_flag.empty() ? std::string("-") + a.short_flag : "--" + a.long_flag;
    if (takes_value(a)) s += " <" + a.value_name + ">";
    return s;
}

// One command level with the global arguments it inherits.
struct Level {
    // Points into the CommandDef tree, which must outlive the Level and the whole parse.
    const CommandDef* def = nullptr;
    std::vector<std::string> path;  // command names below the root
    std::vector<ArgDef> inherited;  // global arguments of the levels above

    // Own arguments, then inherited ones that no own argument shadows.
    std::vector<const ArgDef*> effective() const {
        std::vector<const ArgDef*> out;
        for (const auto& a : def->args) out.push_back(&a);
        for (const auto& g : inherited) {
            // Shadowing compares ids only. An own argument whose id matches a global hides it even
            // if their flags differ, as resume's project positional does with --project.
            bool shadowed =
                std::any_of(def->args.begin(), def->args.end(), [&](const ArgDef& a) { return a.id == g.id; });
            if (!shadowed) out.push_back(&g);
        }
        return out;
    }

    // The child inherits the parent's inherited list plus the parent's own global arguments, so a
    // global declared at the root reaches every depth.
    Level child(const CommandDef& sub) const {
        Level l;
        l.def = &sub;
        l.path = path;
        l.path.push_back(sub.name);
        l.inherited = inherited;
        for (const auto& a : def->args) {
            if (a.global) l.inherited.push_back(a);
        }
        return l;
    }
};

// With bin "zorv": the root gives "zorv [OPTIONS] <COMMAND>", task show gives "zorv task show
// [OPTIONS] <ID>", and ask gives "zorv ask [OPTIONS] [QUESTION]...".
std::string usage_line(const Level& level, std::string_view bin) {
    std::string s(bin);
    for (const auto& p : level.path) s += " " + p;
    s += " [OPTIONS]";
    for (const ArgDef* a : level.effective()) {
        if (a->kind == ArgKind::Positional) {
            s += a->required ? " <" + a->value_name + ">" : " [" + a->value_name + "]";
        } else if (a->kind == ArgKind::PositionalList) {
            s += a->required ? " <" + a->value_name + ">..." : " [" + a->value_name + "]...";
        }
    }
    if (!level.def->subcommands.empty()) s += " <COMMAND>";
    return s;
}

std::string help_text(const Level& level, std::string_view bin, bool long_help) {
    const CommandDef& cmd = *level.def;
    std::string out;
    // With long_help the long_about replaces about when one exists; otherwise both forms show the
    // same about.
    const std::string& about = (long_help && !cmd.long_about.empty()) ? cmd.long_about : cmd.about;
    if (!about.empty()) out += about + "\n\n";
    out += "Usage: " + usage_line(level, bin) + "\n";

    using Row = std::pair<std::string, std::string>;
    // Each row is padded to the widest left column plus two spaces. If "-h, --help" (10
    // characters) is the widest, every description starts 14 characters in, counting the two-space
    // indent. A row with empty help gets no padding, and an empty section is omitted.
    auto section = [&out](const std::string& title, const std::vector<Row>& rows) {
        if (rows.empty()) return;
        std::size_t width = 0;
        for (const auto& r : rows) width = std::max(width, r.first.size());
        out += "\n" + title + ":\n";
        for (const auto& r : rows) {
            std::string line = "  " + r.first;
            if (!r.second.empty()) line += std::string(width - r.first.size() + 2, ' ') + r.second;
            out += line + "\n";
        }
    };

    std::vector<Row> commands;
    for (const auto& sub : cmd.subcommands) commands.emplace_back(sub.name, sub.about);
    if (!cmd.subcommands.empty()) {
        // A help row is added wherever subcommands exist, matching the `help` word the parser
        // accepts at such levels.
        commands.emplace_back("help", "Print this message or the help of the given subcommand(s)");
    }

    std::vector<Row> positionals;
    std::vector<Row> options;
    for (const ArgDef* a : level.effective()) {
        std::string help = a->help;
        auto append = [&help](const std::string& extra) { help += help.empty() ? extra : " " + extra; };
        // Defaults are shown only for value-taking options, so switches and counters never show
        // their implicit false or 0.
        if (a->default_value && takes_value(*a)) append("[default: " + *a->default_value + "]");
        if (!a->possible_values.empty()) {
            append(fmt::format("[possible values: {}]", fmt::join(a->possible_values, ", ")));
        }
        if (is_positional(*a)) {
            std::string spec = a->required ? "<" + a->value_name + ">" : "[" + a->value_name + "]";
            if (a->kind == ArgKind::PositionalList) spec += "...";
            positionals.emplace_back(spec, help);
            continue;
        }
        std::string spec;
        if (a->short_flag && !a->long_flag.empty()) {
            spec = std::string("-") + a->short_flag + ", --" + a->long_flag;
        } else if (a->short_flag) {
            spec = std::string("-") + a->short_flag;
        } else {
            // Long-only options are indented four spaces so their "--" lines up under the one in
            // "-v, --verbose".
            spec = "    --" + a->long_flag;
        }
        if (takes_value(*a)) spec += " <" + a->value_name + ">";
        // Counters get "..." because they may be repeated.
        if (a->kind == ArgKind::Counter) spec += "...";
        options.emplace_back(spec, help);
    }
    std::string help_help = "Print help";
    if (!cmd.long_about.empty()) {
        // The -h/--help row points to the other form only when the command has a long_about, since
        // otherwise both print the same text.
        help_help += long_help ? " (see a summary with '-h')" : " (see more with '--help')";
    }
    options.emplace_back("-h, --help", help_help);
    if (cmd.version) options.emplace_back("-V, --version", "Print version");

    section("Commands", commands);
    section("Arguments", positionals);
    section("Options", options);
    return out;
}

// Every usage error goes to standard error with code 2, as the message, then the level's usage
// line, then a hint to --help.
ParseExit usage_exit(const Level& level, std::string_view bin, const std::string& message) {
    return ParseExit{
        "error: " + message + "\n\nUsage: " + usage_line(level, bin) + "\n\nFor more information, try '--help'.\n",
        OutStream::Stderr, 2};
}

// Checks a decimal unsigned integer ("+" allowed in front) against `max`.
// Returns the normalised digits, or the reason it was refused.
std::optional<std::string> check_unsigned(const std::string& text, std::uint64_t max, std::string& reason) {
    std::string_view digits = text;
    // One leading '+' is dropped; "+" alone then counts as empty.
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) {
        reason = "cannot parse integer from empty string";
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') {
            reason = "invalid digit found in string";
            return std::nullopt;
        }
        auto d = static_cast<std::uint64_t>(c - '0');
        // value*10+d exceeds the u64 maximum exactly when value > (max-d)/10 in integer division,
        // so "18446744073709551616" is refused here instead of wrapping.
        if (value > (std::numeric_limits<std::uint64_t>::max() - d) / 10) {
            reason = "number too large to fit in target type";
            return std::nullopt;
        }
        value = value * 10 + d;
    }
    // max is the target type's limit, e.g. 65535 for U16.
    if (value > max) {
        reason = fmt::format("{} is not in 0..={}", value, max);
        return std::nullopt;
    }
    // Printing the parsed number normalises the text: "+0080" becomes "80".
    return std::to_string(value);
}

// Holds the words and one read position shared by all levels. A subcommand's recursive parse
// continues where its parent stopped, and the parent stops once the child returns. The words are
// held by reference, so they must outlive the parser.
class LevelParser {
public:
    LevelParser(std::string_view bin, const std::vector<std::string>& words) : bin_(bin), words_(words) {}

    // Parses the words from `pos_` on against `level`, filling `out`.
    std::optional<ParseExit> parse(const Level& level, Matches& out) {
        const CommandDef& cmd = *level.def;
        const auto eff = level.effective();
        std::vector<const ArgDef*> positionals;
        for (const ArgDef* a : eff) {
            if (is_positional(*a)) positionals.push_back(a);
        }
        // next_positional moves past single positionals only, so a PositionalList keeps absorbing
        // every later plain word.
        std::size_t next_positional = 0;
        // Set by any option, `--` or positional at this level; it decides between showing help and
        // the missing-subcommand error.
        bool any_given = false;
        bool trailing = false;
        // Counts command-line occurrences per id. Defaults never enter it, which is why repeats
        // and conflicts ignore them.
        std::map<std::string, int> seen;

        auto fail = [&](const std::string& message) { return usage_exit(level, bin_, message); };

        // Stores one value (already taken from the command line) for `a`.
        auto store = [&](const ArgDef& a, const std::string& raw) -> std::optional<ParseExit> {
            std::vector<std::string> pieces;
            // Splitting keeps empty pieces: "a,,b" gives "a", "" and "b", and "a," ends with an
            // empty piece; each piece is then checked on its own.
            if (a.delimiter) {
                std::size_t start = 0;
                while (true) {
                    auto at = raw.find(*a.delimiter, start);
                    pieces.push_back(raw.substr(start, at == std::string::npos ? std::string::npos : at - start));
                    if (at == std::string::npos) break;
                    start = at + 1;
                }
            } else {
                pieces.push_back(raw);
            }
            // Values accumulate in the same entry, so a repeated List option adds to its earlier
            // values.
            MatchedArg& m = out.args[a.id];
            m.type = a.type;
            m.source = ValueSource::CommandLine;
            for (auto& piece : pieces) {
                if (!a.possible_values.empty() &&
                    std::find(a.possible_values.begin(), a.possible_values.end(), piece) == a.possible_values.end()) {
                    return fail(fmt::format("invalid value '{}' for '{}'\n  [possible values: {}]", piece, display(a),
                                            fmt::join(a.possible_values, ", ")));
                }
                if (a.type == ValueType::U16 || a.type == ValueType::U64) {
                    std::string reason;
                    auto max =
                        a.type == ValueType::U16 ? std::uint64_t{65535} : std::numeric_limits<std::uint64_t>::max();
                    auto normal = check_unsigned(piece, max, reason);
                    if (!normal) {
                        return fail(fmt::format("invalid value '{}' for '{}': {}", piece, display(a), reason));
                    }
                    // The normalised digits replace the typed text, so the integer accessors parse
                    // only digits for command-line values.
                    piece = *normal;
                }
                m.values.push_back(std::move(piece));
            }
            return std::nullopt;
        };

        // Counts an occurrence of an option; a second one of a switch or a
        // single-value option is refused.
        auto occur = [&](const ArgDef& a) -> std::optional<ParseExit> {
            // The count is taken before the kind test, so a second --format is refused even if its
            // value is the same.
            int n = ++seen[a.id];
            any_given = true;
            if (n > 1 && (a.kind == ArgKind::Switch || a.kind == ArgKind::Single)) {
                return fail(fmt::format("the argument '{}' cannot be used multiple times", display(a)));
            }
            // take_switch compares against this exact text "true".
            if (a.kind == ArgKind::Switch) {
                out.args[a.id] = MatchedArg{a.type, ValueSource::CommandLine, {"true"}};
            } else if (a.kind == ArgKind::Counter) {
                auto it = out.args.find(a.id);
                unsigned count = 0;
                // The earlier count is read only if it came from the command line. For "-vv" the
                // second v reads "1" and stores "2", and counts stop at 255.
                if (it != out.args.end() && it->second.source == ValueSource::CommandLine) {
                    count = static_cast<unsigned>(std::stoul(it->second.values.front()));
                }
                count = std::min(count + 1, 255u);
                out.args[a.id] = MatchedArg{a.type, ValueSource::CommandLine, {std::to_string(count)}};
            }
            return std::nullopt;
        };

        // The value of an option taken from the next word, if that word may be one.
        auto next_value = [&]() -> std::optional<std::string> {
            // A next word starting with '-' is never taken as a value, so `--since -x` fails as
            // missing a value while `--since=-x` works.
            if (pos_ < words_.size() && !words_[pos_].starts_with("-")) return words_[pos_++];
            return std::nullopt;
        };

        while (pos_ < words_.size()) {
            const std::string word = words_[pos_++];
            // The first "--" ends option parsing at this level. Later words, even ones starting
            // with '-', become positionals, and subcommand names are no longer recognised.
            if (!trailing && word == "--") {
                trailing = true;
                any_given = true;
                continue;
            }
            if (!trailing && word.starts_with("--")) {
                // The split is at the first '=', so `--format=a=b` gives the name format and the
                // value "a=b".
                auto eq = word.find('=');
                std::string name = word.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
                std::optional<std::string> inline_value;
                if (eq != std::string::npos) inline_value = word.substr(eq + 1);
                const ArgDef* found = nullptr;
                for (const ArgDef* a : eff) {
                    // Positionals are skipped, so their empty long flag never matches a typed
                    // name.
                    if (!is_positional(*a) && a->long_flag == name) found = a;
                }
                if (!found) {
                    // --help and --version are answered only when no argument claims those names.
                    // --help gives the long help; either one written with "=value" is an
                    // unexpected argument.
                    if (name == "help" && !inline_value) return help_exit(level, true);
                    if (name == "version" && cmd.version && !inline_value) return version_exit(cmd);
                    return fail(fmt::format("unexpected argument '--{}' found", name));
                }
                if (auto e = occur(*found)) return e;
                if (!takes_value(*found)) {
                    // Switches and counters refuse an inline value: `--json=true` is an error.
                    if (inline_value) {
                        return fail(fmt::format("unexpected value '{}' for '{}' found; no more were expected",
                                                *inline_value, display(*found)));
                    }
                    continue;
                }
                // An inline value wins; otherwise the next word is consumed, as in `--format
                // json`.
                auto value = inline_value ? inline_value : next_value();
                if (!value) {
                    return fail(fmt::format("a value is required for '{}' but none was supplied", display(*found)));
                }
                if (auto e = store(*found, *value)) return e;
                continue;
            }
            // A word of '-' plus at least one character is a cluster of short flags. A lone "-" is
            // shorter and falls through to be a plain word.
            if (!trailing && word.size() > 1 && word[0] == '-') {
                for (std::size_t j = 1; j < word.size(); ++j) {
                    char c = word[j];
                    const ArgDef* found = nullptr;
                    for (const ArgDef* a : eff) {
                        if (!is_positional(*a) && a->short_flag == c) found = a;
                    }
                    if (!found) {
                        if (c == 'h') return help_exit(level, false);
                        if (c == 'V' && cmd.version) return version_exit(cmd);
                        // For a non-ASCII byte the whole word is quoted, since one byte of a
                        // multi-byte UTF-8 character cannot be shown by itself.
                        bool ascii = static_cast<unsigned char>(c) < 0x80;
                        return fail(fmt::format("unexpected argument '{}' found", ascii ? std::string("-") + c : word));
                    }
                    if (auto e = occur(*found)) return e;
                    // Value-less flags continue the cluster: `task run -iv` sets --interactive and
                    // counts one -v.
                    if (!takes_value(*found)) continue;
                    // For a value-taking short flag x, the rest of the word is its value, with one
                    // optional '=' dropped: -xVAL, -x=VAL, or else the next word as in -x VAL. The
                    // cluster ends there.
                    std::string rest = word.substr(j + 1);
                    if (!rest.empty() && rest.front() == '=') rest.erase(0, 1);
                    auto value = !rest.empty() ? std::optional<std::string>(rest) : next_value();
                    if (!value) {
                        return fail(fmt::format("a value is required for '{}' but none was supplied", display(*found)));
                    }
                    if (auto e = store(*found, *value)) return e;
                    break;
                }
                continue;
            }
            // A plain word: a subcommand name or a positional value.
            if (!cmd.subcommands.empty() && !trailing) {
                // At levels with subcommands, `help` is reserved, so it is never taken as a
                // subcommand name or as a positional value there.
                if (word == "help") return help_subcommand(level);
                if (const CommandDef* sub = cmd.find_subcommand(word)) {
                    Level child = level.child(*sub);
                    out.subcommand_name = sub->name;
                    out.subcommand = std::make_unique<Matches>();
                    // The child parse consumes all remaining words, so nothing after the
                    // subcommand name is seen by this level.
                    if (auto e = parse(child, *out.subcommand)) return e;
                    break;
                }
                // At a level with subcommands but no positionals, an unknown word is an
                // unrecognised subcommand; with positionals it falls through and becomes a value.
                if (positionals.empty()) return fail(fmt::format("unrecognized subcommand '{}'", word));
            }
            if (next_positional >= positionals.size()) {
                // Reached when every single positional is filled and no list positional exists.
                return fail(fmt::format("unexpected argument '{}' found", word));
            }
            const ArgDef& p = *positionals[next_positional];
            any_given = true;
            if (p.kind == ArgKind::Positional) ++next_positional;
            if (auto e = store(p, word)) return e;
        }

        if (!cmd.subcommands.empty() && !out.subcommand) {
            // Nothing given plus help_when_empty gives the ordinary help text, but on standard
            // error with code 2, like a usage error.
            if (cmd.help_when_empty && !any_given) {
                ParseExit e = help_exit(level, false);
                e.stream = OutStream::Stderr;
                e.code = 2;
                return e;
            }
            if (cmd.subcommand_required) {
                std::vector<std::string> names;
                for (const auto& s : cmd.subcommands) names.push_back(s.name);
                names.push_back("help");
                std::string full(bin_);
                for (const auto& p : level.path) full += " " + p;
                return fail(fmt::format("'{}' requires a subcommand but one was not provided\n  [subcommands: {}]",
                                        full, fmt::join(names, ", ")));
            }
        }

        // Required arguments are checked before defaults are filled in, so a default can never
        // satisfy one.
        std::vector<std::string> missing;
        for (const ArgDef* a : eff) {
            if (a->required && !out.args.count(a->id)) missing.push_back("  " + display(*a));
        }
        if (!missing.empty()) {
            return fail(
                fmt::format("the following required arguments were not provided:\n{}", fmt::join(missing, "\n")));
        }

        // Only arguments both seen on the command line can conflict, checked through each one's
        // own conflicts_with list. The message names the declaring argument first.
        for (const ArgDef* a : eff) {
            if (!seen.count(a->id)) continue;
            for (const auto& other_id : a->conflicts_with) {
                if (!seen.count(other_id)) continue;
                for (const ArgDef* b : eff) {
                    if (b->id == other_id) {
                        return fail(
                            fmt::format("the argument '{}' cannot be used with '{}'", display(*a), display(*b)));
                    }
                }
            }
        }

        // Switches not given become "false" and counters "0"; other arguments get their default if
        // they have one. An argument with neither stays absent, which the take_optional_*
        // accessors report as nullopt.
        for (const ArgDef* a : eff) {
            if (out.args.count(a->id)) continue;
            if (a->kind == ArgKind::Switch) {
                out.args[a->id] = MatchedArg{a->type, ValueSource::Default, {"false"}};
            } else if (a->kind == ArgKind::Counter) {
                out.args[a->id] = MatchedArg{a->type, ValueSource::Default, {"0"}};
            } else if (a->default_value) {
                out.args[a->id] = MatchedArg{a->type, ValueSource::Default, {*a->default_value}};
            }
        }
        return std::nullopt;
    }

private:
    ParseExit help_exit(const Level& level, bool long_help) const {
        return ParseExit{help_text(level, bin_, long_help), OutStream::Stdout, 0};
    }

    // Uses the command's own name, not the invoked program name.
    static ParseExit version_exit(const CommandDef& cmd) {
        return ParseExit{cmd.name + " " + *cmd.version + "\n", OutStream::Stdout, 0};
    }

    // `help [COMMAND]...`: the long help of the named (sub)command.
    ParseExit help_subcommand(const Level& level) {
        // Each further word must name a child of the current target, so `help task run` shows the
        // long help of task run. An option-like or unknown word ends with a usage error for the
        // level reached so far.
        Level target = level;
        while (pos_ < words_.size()) {
            const std::string& word = words_[pos_++];
            const CommandDef* sub = word.starts_with("-") ? nullptr : target.def->find_subcommand(word);
            if (!sub) {
                // At a level without subcommands, any extra word is an unexpected argument;
                // elsewhere, a name that matches no child is an unrecognised subcommand.
                if (target.def->subcommands.empty() || word.starts_with("-")) {
                    return usage_exit(target, bin_, fmt::format("unexpected argument '{}' found", word));
                }
                return usage_exit(target, bin_, fmt::format("unrecognized subcommand '{}'", word));
            }
            target = target.child(*sub);
        }
        return help_exit(target, true);
    }

    // bin_ is the program name shown in usage lines; words_ and pos_ are the shared input and
    // cursor.
    std::string_view bin_;
    const std::vector<std::string>& words_;
    std::size_t pos_ = 0;
};

// Gives every level the value of each global argument from the deepest level
// that has it, unless a shallower level's value comes from a stronger source.
void propagate_globals(Matches& m, const std::vector<std::string>& ids, std::map<std::string, MatchedArg>& values) {
    for (const auto& id : ids) {
        auto it = m.args.find(id);
        if (it == m.args.end()) continue;
        auto prev = values.find(id);
        // The stored value is replaced unless its source compares greater. Equal sources let the
        // deeper level win, so `zorv -v scan -vv` ends with 2, not 3: counts are not added across
        // levels.
        if (prev != values.end() && prev->second.source > it->second.source) continue;
        values[id] = it->second;
    }
    if (m.subcommand) propagate_globals(*m.subcommand, ids, values);
    // Written back after the recursion, so every level, root included, gets the final map built
    // down to the deepest level.
    for (const auto& [id, v] : values) m.args[id] = v;
}

// A set gathers global ids from the whole tree, so each id is propagated once, in sorted order.
void collect_global_ids(const CommandDef& cmd, std::set<std::string>& ids) {
    for (const auto& a : cmd.args) {
        if (a.global) ids.insert(a.id);
    }
    for (const auto& s : cmd.subcommands) collect_global_ids(s, ids);
}

// A missing or empty entry is a UsageError meant for the user. A type mismatch is a
// std::logic_error, because it means the definition and the accessor disagree: taking --depth with
// take_text throws, since depth is defined as U64.
MatchedArg& value_of(Matches& m, const std::string& id, ValueType expected) {
    auto it = m.args.find(id);
    if (it == m.args.end() || it->second.values.empty()) {
        throw UsageError(UsageErrorKind::MissingRequiredArgument,
                         "the following required argument was not provided: " + id);
    }
    if (it->second.type != expected) {
        static const char* names[] = {"bool", "u8", "String", "u16", "u64"};
        throw std::logic_error(fmt::format(
            "Mismatch between definition and access of `{}`. Could not downcast to {}, need to downcast to {}", id,
            names[static_cast<int>(expected)], names[static_cast<int>(it->second.type)]));
    }
    return it->second;
}

// Absence is not an error here. The type is still checked when the entry is present, and the entry
// is erased once taken.
std::optional<MatchedArg> take_optional(Matches& m, const std::string& id, ValueType expected) {
    auto it = m.args.find(id);
    if (it == m.args.end() || it->second.values.empty()) return std::nullopt;
    MatchedArg arg = std::move(value_of(m, id, expected));
    m.args.erase(id);
    return arg;
}

}  // namespace

ArgDef switch_arg(std::string id, std::string help) {
    // Switches get a long flag but no value name or short letter; a short letter comes only from
    // with_short.
    ArgDef a;
    a.long_flag = long_from_id(id);
    a.id = std::move(id);
    a.kind = ArgKind::Switch;
    a.type = ValueType::Bool;
    a.help = std::move(help);
    return a;
}

ArgDef counter_arg(std::string id, std::string help) {
    // Built as a switch and then changed to Counter/Count, so it keeps the switch's long flag.
    ArgDef a = switch_arg(std::move(id), std::move(help));
    a.kind = ArgKind::Counter;
    a.type = ValueType::Count;
    return a;
}

ArgDef text_arg(std::string id, std::string help) {
    // The value name is the upper-cased id: text_arg("out") shows as --out <OUT>.
    ArgDef a;
    a.long_flag = long_from_id(id);
    a.value_name = upper(id);
    a.id = std::move(id);
    a.kind = ArgKind::Single;
    a.type = ValueType::Text;
    a.help = std::move(help);
    return a;
}

// Without a delimiter, each occurrence adds one value; with ',' a single occurrence may add
// several.
ArgDef list_arg(std::string id, std::string help, std::optional<char> delimiter) {
    ArgDef a = text_arg(std::move(id), std::move(help));
    a.kind = ArgKind::List;
    a.delimiter = delimiter;
    return a;
}

ArgDef positional_arg(std::string id, std::string help, bool required) {
    // No long flag is set, so the argument can only be filled by position.
    ArgDef a;
    a.value_name = upper(id);
    a.id = std::move(id);
    a.kind = ArgKind::Positional;
    a.type = ValueType::Text;
    a.help = std::move(help);
    a.required = required;
    return a;
}

ArgDef positional_list_arg(std::string id, std::string help) {
    // Always created optional, so usage shows [NAME]... and zero words are accepted.
    ArgDef a = positional_arg(std::move(id), std::move(help), false);
    a.kind = ArgKind::PositionalList;
    return a;
}

// Exact, case-sensitive match on the name; with duplicate names the first one wins, and prefixes
// are not accepted.
const CommandDef* CommandDef::find_subcommand(std::string_view n) const {
    for (const auto& s : subcommands) {
        if (s.name == n) return &s;
    }
    return nullptr;
}

// On help, version or error, only `exit` is set and `matches` stays default-constructed. On
// success, global values are propagated before the matches are returned.
ParseOutcome parse_command_line(const CommandDef& root, std::string_view bin_name,
                                const std::vector<std::string>& args) {
    ParseOutcome outcome;
    Level level;
    level.def = &root;
    Matches matches;
    LevelParser parser(bin_name, args);
    if (auto exit = parser.parse(level, matches)) {
        outcome.exit = std::move(*exit);
        return outcome;
    }
    std::set<std::string> ids;
    collect_global_ids(root, ids);
    std::map<std::string, MatchedArg> values;
    propagate_globals(matches, std::vector<std::string>(ids.begin(), ids.end()), values);
    outcome.matches = std::move(matches);
    return outcome;
}

// Gives the text of a usage error at root level (message, root usage line and help hint), without
// the stream and code.
std::string render_usage_error(const CommandDef& root, std::string_view bin_name, const std::string& message) {
    Level level;
    level.def = &root;
    return usage_exit(level, bin_name, message).text;
}

std::string program_name(std::string_view argv0) {
    // Windows shells (PowerShell among them) start a program by its full
    // path, with either separator.
    const std::string_view separators = platform::current_os() == platform::OsKind::Windows ? "/\\" : "/";
    // On Windows both separators count, so argv0 "C:\tools\zorv.exe" gives "zorv.exe"; elsewhere a
    // backslash stays part of the name.
    auto slash = argv0.find_last_of(separators);
    std::string_view name = slash == std::string_view::npos ? argv0 : argv0.substr(slash + 1);
    // An empty argv0, or one ending in a separator, falls back to "zorv".
    return name.empty() ? std::string("zorv") : std::string(name);
}

bool take_switch(Matches& m, const std::string& id) {
    // After parsing every switch holds a value, so this throws only if the id was already taken or
    // is not defined at this level.
    bool v = value_of(m, id, ValueType::Bool).values.front() == "true";
    m.args.erase(id);
    return v;
}

std::uint8_t take_count(Matches& m, const std::string& id) {
    auto v = std::stoul(value_of(m, id, ValueType::Count).values.front());
    m.args.erase(id);
    // The clamp keeps the value within uint8_t, matching the parser's 255 cap.
    return static_cast<std::uint8_t>(std::min<unsigned long>(v, 255));
}

// Returns the first value only; lists are read with take_texts.
std::string take_text(Matches& m, const std::string& id) {
    std::string v = std::move(value_of(m, id, ValueType::Text).values.front());
    m.args.erase(id);
    return v;
}

std::optional<std::string> take_optional_text(Matches& m, const std::string& id) {
    auto arg = take_optional(m, id, ValueType::Text);
    if (!arg) return std::nullopt;
    return std::move(arg->values.front());
}

std::vector<std::string> take_texts(Matches& m, const std::string& id) {
    auto arg = take_optional(m, id, ValueType::Text);
    // An absent list gives an empty vector rather than an error or nullopt.
    if (!arg) return {};
    return std::move(arg->values);
}

std::optional<std::uint16_t> take_optional_u16(Matches& m, const std::string& id) {
    auto arg = take_optional(m, id, ValueType::U16);
    if (!arg) return std::nullopt;
    // Command-line values were already checked to be at most 65535; a default is converted here
    // without that check.
    return static_cast<std::uint16_t>(std::stoul(arg->values.front()));
}

std::uint64_t take_u64(Matches& m, const std::string& id) {
    // stoull reads the stored digits; a default such as depth's "4" is parsed here for the first
    // time.
    auto v = std::stoull(value_of(m, id, ValueType::U64).values.front());
    m.args.erase(id);
    return v;
}

// Moves the child out and clears the name and pointer, so a second call throws MissingSubcommand.
std::pair<std::string, Matches> take_subcommand(Matches& m) {
    if (!m.subcommand || m.subcommand_name.empty()) {
        throw UsageError(UsageErrorKind::MissingSubcommand, "a subcommand is required but one was not provided");
    }
    std::pair<std::string, Matches> out{std::move(m.subcommand_name), std::move(*m.subcommand)};
    m.subcommand.reset();
    m.subcommand_name.clear();
    return out;
}

// Always throws, with a message naming the subcommand.
void throw_unknown_subcommand(const std::string& name) {
    throw UsageError(UsageErrorKind::InvalidSubcommand, fmt::format("the subcommand '{}' wasn't recognized", name));
}

}  // namespace zorv::cli
