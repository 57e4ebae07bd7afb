// What a call throws, as text, for tests that compare error messages: the message of a
// pym_exception (and of its subclasses), a marked text for any other standard exception.
#pragma once

#include <exception>
#include <functional>
#include <string>

#include "pym/core/pym_exception.h"

inline std::string messageOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const pym_exception& e) {
        return e.message;
    } catch (const std::exception& e) {
        return std::string("(other exception) ") + e.what();
    }
    return "(no exception)";
}
