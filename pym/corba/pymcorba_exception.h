// The Backplane layer's exception family: pymcorba_exception (message and code) and
// its two subclasses for ORB/communication failures and for unknown paradigms or
// missing meta-model elements. Thrown by value by everything in pym/corba.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

class pymcorba_exception : public std::exception {
public:
    pymcorba_exception(const char* msg, std::int32_t code) : code_(code), message_(msg ? msg : "") {}
    pymcorba_exception(const std::string& msg, std::int32_t code) : code_(code), message_(msg) {}
    pymcorba_exception(const pymcorba_exception&) = default;
    pymcorba_exception& operator=(const pymcorba_exception&) = default;
    ~pymcorba_exception() override;

    const char* what() const noexcept override { return message_.c_str(); }
    virtual std::int32_t code() const noexcept { return code_; }

private:
    std::int32_t code_;
    std::string message_;
};

// The ORB or the communication with the Backplane failed.
class pymcorba_corbalayer_exception : public pymcorba_exception {
public:
    using pymcorba_exception::pymcorba_exception;
    pymcorba_corbalayer_exception(const pymcorba_corbalayer_exception&) = default;
    ~pymcorba_corbalayer_exception() override;
};

// The Backplane does not know a paradigm, or it lacks an element the program expects.
class pymcorba_paradigm_exception : public pymcorba_exception {
public:
    using pymcorba_exception::pymcorba_exception;
    pymcorba_paradigm_exception(const pymcorba_paradigm_exception&) = default;
    ~pymcorba_paradigm_exception() override;
};
