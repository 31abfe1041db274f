// How every part of covrun reports failure: a function that can fail returns
// an Outcome, either its value or an Error that says what went wrong and
// with which exit status covrun ends if nobody recovers. Only the command
// line's boundary (main) turns an Error into output and a status.
#ifndef COVRUN_BASE_OUTCOME_H
#define COVRUN_BASE_OUTCOME_H

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace covrun {

enum ExitStatus {
    exit_ok = 0,
    exit_findings = 1,     // check: verdict false; decode: malformed content
    exit_usage = 2,        // bad arguments, a file that cannot be read or written, a missing program
    exit_run_failed = 3,   // a program crashed, timed out, failed or left no files
    exit_interrupted = 130,
};

class Error {
public:
    explicit Error(std::string message, int status = exit_usage) : messages_{std::move(message)}, status_(status) {}

    // One line each as it is printed, without covrun's prefix.
    const std::vector<std::string> &messages() const { return messages_; }
    const std::string &message() const { return messages_.front(); }
    int status() const { return status_; }

    // "<context>: <message>" for every message, e.g. the file a reason belongs to.
    Error within(const std::string &context) const {
        Error e = *this;
        for (auto &m : e.messages_) m = context + ": " + m;
        return e;
    }
    // Several problems found in one pass are reported together.
    Error &also(const Error &other) {
        messages_.insert(messages_.end(), other.messages_.begin(), other.messages_.end());
        return *this;
    }

private:
    std::vector<std::string> messages_;
    int status_;
};

struct Done {};

template <typename T = Done>
class [[nodiscard]] Outcome {
public:
    Outcome(T value) : v_(std::move(value)) {}
    Outcome(Error error) : v_(std::move(error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    const T &value() const & { return std::get<0>(v_); }
    T &value() & { return std::get<0>(v_); }
    T &&value() && { return std::get<0>(std::move(v_)); }
    const T &operator*() const & { return value(); }
    T &operator*() & { return value(); }
    const T *operator->() const { return &value(); }
    T *operator->() { return &value(); }

    const Error &error() const { return std::get<1>(v_); }

private:
    std::variant<T, Error> v_;
};

using Status = Outcome<Done>;
inline Status done() { return Done{}; }

// The problems of one pass, gathered as they are found and reported
// together: the first one's exit status is the whole's.
class Problems {
public:
    void add(const Error &e) {
        if (first_) first_->also(e);
        else first_ = e;
    }
    void add(const Status &s) {
        if (!s) add(s.error());
    }
    // All of them as one Error, or nothing when there were none.
    const std::optional<Error> &error() const { return first_; }
    Status status() const {
        if (first_) return *first_;
        return done();
    }

private:
    std::optional<Error> first_;
};

// "covrun: <text>" on standard error: a remark, or an error that was dealt
// with where it arose.
void say(const std::string &text);
// The same in lines of at most `width` columns, the later ones indented
// under the first one's text, for long messages such as warnings.
void say(const std::string &text, std::size_t width);
void report(const Error &error);

}  // namespace covrun

#endif
