#pragma once
// The error value of the whole program: exceptions that carry a chain of messages.
//
// - Low-level failures throw `IoError` (platform) or `project::CoreError` (project and the libraries below it).
// - Higher layers add Spanish context while an error rises with `with_context`,
//   which turns whatever was thrown into an `Error` whose chain starts with the
//   new message.
// - The entry prints the chain with `render_error_report`.
//
// Portable (error.cpp), on the steps each system supplies (error_steps.hpp).
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace zorv::platform {

// An exception that can name the messages of its underlying causes, outermost
// first, not counting its own message (`what()`).
class ChainedException : public std::exception {
public:
    virtual std::vector<std::string> causes() const { return {}; }
};

// An operating-system or file failure. Its message is the system's text and
// code, e.g. "No such file or directory (os error 2)", or a custom message
// (with an optional cause) for failures that are not system errors. The code
// is an errno value on POSIX and a Windows error code (GetLastError) on
// Windows, where the text comes from the system in its language.
class IoError : public ChainedException {
public:
    // From a system error code.
    explicit IoError(int os_error);
    // A custom I/O error: a message of our own and, optionally, its cause and
    // the errno value behind it.
    static IoError custom(std::string message, std::optional<std::string> cause = std::nullopt, int os_error = 0);
    // The current errno (on Windows: GetLastError()).
    static IoError last();

    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& message() const { return message_; }
    std::vector<std::string> causes() const override;
    // The system error code, or 0 for a custom error.
    int os_error() const { return os_error_; }
    // Whether the file or one of its folders does not exist.
    bool is_not_found() const;
    std::string debug() const;

private:
    IoError() = default;
    int os_error_ = 0;
    std::string message_;
    std::optional<std::string> cause_;
};

[[noreturn]] void throw_errno();
[[noreturn]] void throw_errno(int os_error);

// The IoError of an error code from the standard library (std::filesystem).
// Its value is an errno value (generic category) or the system's own code
// (system category: a Windows error code on Windows), so it is never read as
// a bare number outside this function.
IoError io_error_of(const std::error_code& error);
[[noreturn]] void throw_error_code(const std::error_code& error);

// Failures that code above platform/ tells apart, whatever codes the system
// gives them (errno values on POSIX, Windows error codes on Windows); an
// IoError's own is_not_found() is the first of them.
// Whether `error` says that a component of the path is not a folder.
bool is_not_a_folder(const IoError& error);
// The system's errors for these failures, with its code and text.
IoError not_found_error();
IoError not_a_folder_error();
IoError already_exists_error();
// The system's error for a folder read as a file.
IoError is_a_folder_error();
// The system's error for a symbolic link where none may be followed.
IoError is_a_link_error();

// The command layer's error: a chain of messages, outermost first. The innermost
// exception (a CoreError, IoError, ...) is kept so callers can ask what it was.
class Error : public ChainedException {
public:
    explicit Error(std::string message);
    explicit Error(std::vector<std::string> chain, std::exception_ptr inner = nullptr);

    const char* what() const noexcept override { return chain_.front().c_str(); }
    const std::string& message() const { return chain_.front(); }
    const std::vector<std::string>& chain() const { return chain_; }
    std::vector<std::string> causes() const override;

    // A copy with `message` added as the new outermost context.
    Error context(std::string message) const;

    // The innermost exception if it is of type E (e.g. project::CoreError).
    template <class E>
    std::optional<E> inner_as() const {
        if (!inner_) return std::nullopt;
        try {
            std::rethrow_exception(inner_);
        } catch (const E& e) {
            return e;
        } catch (...) {
        }
        return std::nullopt;
    }

    // Builds the chain of any exception (its message, then its causes).
    static Error from_exception(const std::exception& e, std::exception_ptr ptr = nullptr);
    // Builds the chain of the exception being handled (call inside a catch block).
    static Error from_current();

private:
    std::vector<std::string> chain_;
    std::exception_ptr inner_;
};

// Runs `f`; anything thrown out of it is rethrown as an `Error` with `message`
// as its outermost context.
template <class F>
decltype(auto) with_context(std::string message, F&& f) {
    try {
        return std::forward<F>(f)();
    } catch (...) {
        throw Error::from_current().context(std::move(message));
    }
}

// Diagnostic form of a text: double quotes with \", \\, \n, \r, \t and \u{..} escapes.
std::string debug_quote(std::string_view text);

// The report printed on standard error when a command fails:
// "Error: <outermost>\n" and, when there are causes, "\nCaused by:\n" with the
// causes (one: indented four spaces; several: numbered, index right-aligned in five).
std::string render_error_report(const Error& error);

}  // namespace zorv::platform
