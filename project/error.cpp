/*
 * Builds CoreError values: each factory fixes the kind, a payload text and a Spanish user-facing
 * message, and some also attach causes or a wrapped IoError. context() wraps an existing error by
 * moving its message to the front of the cause list. debug() renders a diagnostic form chosen by
 * the kind and by whether an IoError is held, using kind_name for the variant names.
 */
#include "project/error.hpp"

#include <fmt/format.h>

namespace zorv::project {

namespace {

// Maps each kind to its enumerator name for debug(). The "?" after the switch is reached only for
// a value outside the enumerators.
const char* kind_name(CoreErrorKind kind) {
    switch (kind) {
        case CoreErrorKind::ProjectNotFound: return "ProjectNotFound";
        case CoreErrorKind::AlreadyInitialized: return "AlreadyInitialized";
        case CoreErrorKind::TaskNotFound: return "TaskNotFound";
        case CoreErrorKind::UnknownAdapter: return "UnknownAdapter";
        case CoreErrorKind::InvalidConfig: return "InvalidConfig";
        case CoreErrorKind::Validation: return "Validation";
        case CoreErrorKind::Io: return "Io";
        case CoreErrorKind::TomlSer: return "TomlSer";
        case CoreErrorKind::TomlDe: return "TomlDe";
        case CoreErrorKind::Json: return "Json";
        case CoreErrorKind::Yaml: return "Yaml";
    }
    return "?";
}

}  // namespace

CoreError::CoreError(CoreErrorKind kind, std::string payload, std::string message)
    : kind_(kind), payload_(std::move(payload)), message_(std::move(message)) {}

// ProjectNotFound carries an empty payload, and debug() prints just the bare name for it.
CoreError CoreError::project_not_found() {
    return {CoreErrorKind::ProjectNotFound, "",
            "no se encontró un proyecto velmora-doc (falta velmora-doc.toml). Ejecuta `zorv init` primero"};
}

// The payload keeps the raw argument while the message embeds it, so debug() shows
// AlreadyInitialized("...") with only the argument inside.
CoreError CoreError::already_initialized(std::string text) {
    auto msg = fmt::format("el proyecto ya está inicializado: {}", text);
    return {CoreErrorKind::AlreadyInitialized, std::move(text), std::move(msg)};
}

CoreError CoreError::task_not_found(std::string id) {
    auto msg = fmt::format("la tarea {} no existe", id);
    return {CoreErrorKind::TaskNotFound, std::move(id), std::move(msg)};
}

CoreError CoreError::unknown_adapter(std::string name) {
    auto msg = fmt::format("el adaptador {} no está definido en la configuración", name);
    return {CoreErrorKind::UnknownAdapter, std::move(name), std::move(msg)};
}

// For message-only kinds, payload and message start out equal; context() later changes only the
// message, so debug() keeps showing the original text.
CoreError CoreError::invalid_config(std::string message) { return {CoreErrorKind::InvalidConfig, message, message}; }

CoreError CoreError::validation(std::string message) { return {CoreErrorKind::Validation, message, message}; }

// Copies the IoError's causes, so causes() reports the same chain the wrapped error had.
CoreError::CoreError(const platform::IoError& io)
    : kind_(CoreErrorKind::Io), payload_(io.message()), message_(io.message()), causes_(io.causes()), io_(io) {}

CoreError CoreError::toml_ser(std::string message) { return {CoreErrorKind::TomlSer, message, message}; }

CoreError CoreError::toml_de(std::string message) { return {CoreErrorKind::TomlDe, message, message}; }

// When an IoError is given, its causes become this error's causes, and debug() renders
// Json(Io(...)) instead of Json(Error(...)).
CoreError CoreError::json(std::string message, std::optional<platform::IoError> io) {
    CoreError e{CoreErrorKind::Json, message, message};
    if (io) {
        e.causes_ = io->causes();
        e.io_ = std::move(io);
    }
    return e;
}

CoreError CoreError::yaml(std::string message, std::optional<std::string> cause) {
    CoreError e{CoreErrorKind::Yaml, message, message};
    if (cause) e.causes_.push_back(std::move(*cause));
    return e;
}

// Example: an error with message "m" and causes [c] given context("n") yields message "n" and
// causes [m, c]. The kind, payload and io_ are unchanged.
CoreError CoreError::context(std::string message) const {
    CoreError e = *this;
    e.causes_.insert(e.causes_.begin(), std::move(e.message_));
    e.message_ = std::move(message);
    return e;
}

// Io prefers the wrapped IoError's own debug form and falls back to the quoted payload only when
// none is held.
std::string CoreError::debug() const {
    switch (kind_) {
        case CoreErrorKind::ProjectNotFound: return kind_name(kind_);
        case CoreErrorKind::Io: return fmt::format("Io({})", io_ ? io_->debug() : platform::debug_quote(payload_));
        case CoreErrorKind::Json:
            if (io_) return fmt::format("Json(Io({}))", io_->debug());
            return fmt::format("Json(Error({}))", platform::debug_quote(payload_));
        case CoreErrorKind::TomlSer:
        case CoreErrorKind::TomlDe:
        case CoreErrorKind::Yaml:
            return fmt::format("{}(Error({}))", kind_name(kind_), platform::debug_quote(payload_));
        default: return fmt::format("{}({})", kind_name(kind_), platform::debug_quote(payload_));
    }
}

}  // namespace zorv::project
