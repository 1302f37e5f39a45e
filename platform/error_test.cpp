/*
 * Tests the layout of error reports, the chain that with_context builds, how an IoError's custom
 * cause is flattened, and the messages and debug forms of CoreError.
 */
#include "platform/error.hpp"

#include <gtest/gtest.h>

#include "project/error.hpp"

namespace zorv::platform {
namespace {

// Each case pairs a chain with its report: one message alone, one cause indented, several numbered
// causes, and causes spanning more than one line.
TEST(ErrorReportTest, Layouts) {
    struct Case {
        std::vector<std::string> chain;
        std::string expected;
    } cases[] = {
        {{"falló"}, "Error: falló\n"},
        {{"no se pudo leer", "No such file or directory (os error 2)"},
         "Error: no se pudo leer\n\nCaused by:\n    No such file or directory (os error 2)\n"},
        {{"a", "b", "c"}, "Error: a\n\nCaused by:\n    0: b\n    1: c\n"},
        {{"a", "línea 1\nlínea 2"}, "Error: a\n\nCaused by:\n    línea 1\n    línea 2\n"},
        {{"a", "b\nb2", "c"}, "Error: a\n\nCaused by:\n    0: b\n       b2\n    1: c\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(render_error_report(Error(c.chain)), c.expected);
    }
}

TEST(ErrorTest, ContextWrapsCoreErrorTransparently) {
    try {
        // Expects a two-message chain: the context, then the thrown error's message.
        with_context("no se pudo abrir el proyecto", [] { throw project::CoreError(IoError(ENOENT)); });
        FAIL();
    } catch (const Error& e) {
        ASSERT_EQ(e.chain().size(), 2u);
        EXPECT_EQ(e.chain()[0], "no se pudo abrir el proyecto");
        EXPECT_EQ(e.chain()[1], IoError(ENOENT).message());
        // inner_as recovers the original CoreError from behind the added context.
        auto inner = e.inner_as<project::CoreError>();
        ASSERT_TRUE(inner);
        EXPECT_EQ(inner->kind(), project::CoreErrorKind::Io);
    }
}

TEST(ErrorTest, IoCustomCauseIsReportedOnce) {
    // The expected chain has the custom cause exactly once, right after the wrapper's message.
    auto e = Error::from_exception(project::CoreError(IoError::custom("envoltorio", "causa interna")));
    EXPECT_EQ(e.chain(), (std::vector<std::string>{"envoltorio", "causa interna"}));
}

TEST(CoreErrorTest, MessagesAndDebugForms) {
    using project::CoreError;
    EXPECT_EQ(std::string(CoreError::task_not_found("T-999").what()), "la tarea T-999 no existe");
    EXPECT_EQ(std::string(CoreError::unknown_adapter("foo").what()),
              "el adaptador foo no está definido en la configuración");
    // An empty configuration message stays empty, with nothing added around it.
    EXPECT_EQ(std::string(CoreError::invalid_config("").what()), "");
    EXPECT_EQ(std::string(CoreError::project_not_found().what()),
              "no se encontró un proyecto velmora-doc (falta velmora-doc.toml). Ejecuta `zorv init` primero");
    EXPECT_EQ(CoreError::project_not_found().debug(), "ProjectNotFound");
    EXPECT_EQ(CoreError::task_not_found("T-1").debug(), "TaskNotFound(\"T-1\")");
    // A CoreError built from a system IoError names no causes.
    EXPECT_TRUE(CoreError(IoError(ENOENT)).causes().empty());
}

}  // namespace
}  // namespace zorv::platform
