/*
 * Portable part of the error types. It quotes texts for debugging, builds IoError from system
 * codes or from custom messages, makes the errors of named failures and converts std::error_code.
 * Every system-specific decision (codes, texts, the last error) is asked of error_steps, so no
 * bare number is read here. Error keeps a chain of messages, outermost first, and chain_[0] is
 * always its own message. context() puts a new message in front, from_exception and from_current
 * flatten any thrown exception into a chain, and render_error_report lays the chain out for
 * standard error.
 */
#include "platform/error.hpp"

#include <fmt/format.h>

#include "platform/error_steps.hpp"

namespace zorv::platform {

std::string debug_quote(std::string_view s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    out += fmt::format("\\u{{{:x}}}", c);
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
    return out;
}

IoError::IoError(int os_error) : os_error_(os_error), message_(error_steps::os_error_text(os_error)) {}

// A custom error may still carry a nonzero os_error, and then debug() prints it in the Os form.
IoError IoError::custom(std::string message, std::optional<std::string> cause, int os_error) {
    IoError e;
    e.os_error_ = os_error;
    e.message_ = std::move(message);
    e.cause_ = std::move(cause);
    return e;
}

std::vector<std::string> IoError::causes() const {
    // Only a custom error has a cause, so there is at most one; an error built from a system code
    // has none.
    if (cause_) return {*cause_};
    return {};
}

std::string IoError::debug() const {
    if (os_error_ != 0) {
        return fmt::format("Os {{ code: {}, message: {} }}", os_error_, debug_quote(message_));
    }
    return fmt::format("Custom {{ error: {} }}", debug_quote(message_));
}

IoError IoError::last() { return IoError(error_steps::last_error_code()); }

bool IoError::is_not_found() const { return error_steps::is_failure(os_error_, error_steps::Failure::not_found); }

void throw_errno() { throw IoError::last(); }

void throw_errno(int os_error) { throw IoError(os_error); }

bool is_not_a_folder(const IoError& error) {
    return error_steps::is_failure(error.os_error(), error_steps::Failure::not_a_folder);
}

IoError not_found_error() { return IoError(error_steps::code_of(error_steps::Failure::not_found)); }

IoError not_a_folder_error() { return IoError(error_steps::code_of(error_steps::Failure::not_a_folder)); }

IoError already_exists_error() { return IoError(error_steps::code_of(error_steps::Failure::already_exists)); }

IoError is_a_folder_error() { return IoError(error_steps::code_of(error_steps::Failure::is_a_folder)); }

IoError is_a_link_error() { return IoError(error_steps::code_of(error_steps::Failure::is_a_link)); }

IoError io_error_of(const std::error_code& error) {
    // When the library's code names no system code, its own message is kept and os_error stays 0.
    if (const auto code = error_steps::code_of(error)) return IoError(*code);
    return IoError::custom(error.message());
}

void throw_error_code(const std::error_code& error) { throw io_error_of(error); }

Error::Error(std::string message) : chain_{std::move(message)} {}

Error::Error(std::vector<std::string> chain, std::exception_ptr inner)
    : chain_(std::move(chain)), inner_(std::move(inner)) {
    // An empty chain receives one empty message so that front(), used by what(), message() and the
    // report, is always valid.
    if (chain_.empty()) chain_.emplace_back();
}

// Skips chain_[0], the error's own message; the constructor guarantees it exists.
std::vector<std::string> Error::causes() const { return {chain_.begin() + 1, chain_.end()}; }

Error Error::context(std::string message) const {
    std::vector<std::string> chain;
    chain.reserve(chain_.size() + 1);
    chain.push_back(std::move(message));
    chain.insert(chain.end(), chain_.begin(), chain_.end());
    // inner_ is passed along, so inner_as still finds the innermost exception after any number of
    // added contexts.
    return Error(std::move(chain), inner_);
}

Error Error::from_exception(const std::exception& e, std::exception_ptr ptr) {
    // An Error is returned as it is, keeping its own inner exception. Any other exception gives
    // its what() followed by the causes it names.
    if (const auto* err = dynamic_cast<const Error*>(&e)) return *err;
    std::vector<std::string> chain{e.what()};
    if (const auto* chained = dynamic_cast<const ChainedException*>(&e)) {
        for (auto& c : chained->causes()) chain.push_back(std::move(c));
    }
    return Error(std::move(chain), ptr);
}

Error Error::from_current() {
    auto ptr = std::current_exception();
    // Rethrowing the exception is how its type is found. Error is caught first so its chain and
    // inner exception survive unchanged; anything not derived from std::exception gets a fixed
    // message but keeps its exception_ptr.
    try {
        std::rethrow_exception(ptr);
    } catch (const Error& e) {
        return e;
    } catch (const std::exception& e) {
        return from_exception(e, ptr);
    } catch (...) {
        return Error({"error desconocido"}, ptr);
    }
}

namespace {

// The first line gets no indent because the caller has already written its prefix, and every line
// ends in a newline. For example, "b\nb2" with seven spaces gives "b\n       b2\n".
void append_indented(std::string& out, const std::string& message, std::string_view indent) {
    std::size_t start = 0;
    bool first = true;
    while (true) {
        auto nl = message.find('\n', start);
        std::string_view line(message.data() + start, (nl == std::string::npos ? message.size() : nl) - start);
        if (!first) out += indent;
        out += line;
        out += '\n';
        first = false;
        if (nl == std::string::npos) break;
        start = nl + 1;
    }
}

}  // namespace

std::string render_error_report(const Error& error) {
    std::string out = "Error: ";
    const auto& chain = error.chain();
    out += chain.front();
    out += '\n';
    if (chain.size() == 2) {
        out += "\nCaused by:\n    ";
        append_indented(out, chain[1], "    ");
    } else if (chain.size() > 2) {
        out += "\nCaused by:\n";
        for (std::size_t i = 1; i < chain.size(); ++i) {
            // The index is right-aligned in five columns: 0 gives "    0: ". Continuation lines
            // get seven spaces so they line up under the text.
            out += fmt::format("{:>5}: ", i - 1);
            append_indented(out, chain[i], "       ");
        }
    }
    return out;
}

}  // namespace zorv::platform
