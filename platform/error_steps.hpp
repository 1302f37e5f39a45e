#pragma once
// Inside the platform library only: what each system supplies
// (error_posix.cpp, error_windows.cpp) for the portable error functions of
// error.cpp: the codes of its failures and their texts.
#include <optional>
#include <string>
#include <system_error>

namespace zorv::platform::error_steps {

// The failures that code above platform/ tells apart (see error.hpp).
enum class Failure { not_found, not_a_folder, already_exists, is_a_folder, is_a_link };

// The system's text of an error code with the code: "<text> (os error <code>)".
std::string os_error_text(int code);
// The error code of the last failed call: errno on POSIX, GetLastError() on
// Windows.
int last_error_code();
// The code the system gives `failure` (the first of them where it has several).
int code_of(Failure failure);
// Whether `code` is one the system gives `failure`.
bool is_failure(int code, Failure failure);
// The system's error code behind an error code of the standard library
// (std::filesystem); nothing when it names none.
std::optional<int> code_of(const std::error_code& error);

}  // namespace zorv::platform::error_steps
