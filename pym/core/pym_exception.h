// pym_exception: the modelling library's one exception type, an English message.
// Thrown by value by every part of Pym and its backends; qel_exc derives from it.
#pragma once

#include <exception>
#include <string>

class pym_exception : public std::exception {
public:
    explicit pym_exception(const char* msg) : message(msg ? msg : "") {}
    explicit pym_exception(const std::string& msg) : message(msg) {}
    pym_exception(const pym_exception&) = default;
    pym_exception& operator=(const pym_exception&) = default;
    ~pym_exception() override = default;

    const char* what() const noexcept override { return message.c_str(); }

    std::string message;
};
