#pragma once
// CoreError: the error type of the project model (configuration, working
// state, managed regions, registry) and of the libraries built on it
// (inventory reader, knowledge helpers, task files). The command layer wraps
// it in platform::Error.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/error.hpp"

namespace zorv::project {

enum class CoreErrorKind {
    ProjectNotFound,
    AlreadyInitialized,
    TaskNotFound,
    UnknownAdapter,
    InvalidConfig,
    Validation,
    Io,
    TomlSer,
    TomlDe,
    Json,
    Yaml,
};

class CoreError : public platform::ChainedException {
public:
    static CoreError project_not_found();
    static CoreError already_initialized(std::string text);
    static CoreError task_not_found(std::string id);
    static CoreError unknown_adapter(std::string name);
    static CoreError invalid_config(std::string message);
    static CoreError validation(std::string message);
    // Implicit: an I/O failure hands itself upward as CoreError::Io.
    CoreError(const platform::IoError& io);  // NOLINT(google-explicit-constructor)
    static CoreError io(const platform::IoError& io) { return CoreError(io); }
    static CoreError toml_ser(std::string message);
    static CoreError toml_de(std::string message);
    // A JSON failure; when it stems from an I/O failure pass that error.
    static CoreError json(std::string message, std::optional<platform::IoError> io = std::nullopt);
    static CoreError yaml(std::string message, std::optional<std::string> cause = std::nullopt);

    // A copy of the same kind whose message is `message`, with this error's
    // message and causes as its causes (the wrapped I/O error is kept).
    CoreError context(std::string message) const;

    CoreErrorKind kind() const { return kind_; }
    // The text payload (empty for ProjectNotFound; the wrapped message otherwise).
    const std::string& payload() const { return payload_; }
    const std::string& message() const { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }
    // Wrapping variants are transparent: they report the wrapped error's cause.
    std::vector<std::string> causes() const override { return causes_; }
    // Diagnostic form: `ProjectNotFound`, `TaskNotFound("T-1")`, `Io(Os { ... })`.
    std::string debug() const;
    // The wrapped I/O error of an Io variant.
    const std::optional<platform::IoError>& io_error() const { return io_; }

private:
    CoreError(CoreErrorKind kind, std::string payload, std::string message);
    CoreErrorKind kind_;
    std::string payload_;
    std::string message_;
    std::vector<std::string> causes_;
    std::optional<platform::IoError> io_;
};

// Runs `f`, turning a platform::IoError thrown inside it into CoreError::Io.
template <class F>
decltype(auto) core_io(F&& f) {
    try {
        return std::forward<F>(f)();
    } catch (const platform::IoError& e) {
        throw CoreError(e);
    }
}

}  // namespace zorv::project
