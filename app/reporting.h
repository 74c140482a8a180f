#pragma once
// The three ways text reaches the operator. Each is modal and returns when dismissed. Tests
// put their own Reporter in place so that no box ever blocks them.

#include <exception>
#include <string>
#include <string_view>
#include <vector>

// Failures that one handler met one after another and went on past: each is shown in a box
// of its own, in the order they came.
class Failures final : public std::exception {
public:
    void add(std::exception_ptr failure) { each_.push_back(std::move(failure)); }
    bool empty() const { return each_.empty(); }
    const std::vector<std::exception_ptr>& each() const { return each_; }
    // Nothing when there are none; the one itself when there is one.
    void rethrow() const;
    const char* what() const noexcept override;

private:
    std::vector<std::exception_ptr> each_;
};

class Reporter {
public:
    virtual ~Reporter() = default;
    // Text under the requested caption, one OK button.
    virtual void messageBox(const std::string& text, const std::string& caption) = 0;
    // The notice dialog: text under the application title, one OK button.
    virtual void notice(const std::string& text) = 0;
    // The standard error box: text under the application title, stop icon, one OK button.
    virtual void errorBox(const std::string& text) = 0;

    // The one place where a failure that escaped a handler is shown.
    void showException(const std::exception& e);

    // A message gains a full stop when its last character sorts above ".".
    static std::string withFullStop(std::string message);
};

// The caption of the notice dialog and the error box, from the program file's name: the
// part after the last folder separator, cut before its first ".", all characters after
// the first in lower case.
std::string applicationTitle(std::string_view programPath);

// Reporter with real modal boxes.
class DialogReporter final : public Reporter {
public:
    explicit DialogReporter(std::string title) : title_(std::move(title)) {}
    void messageBox(const std::string& text, const std::string& caption) override;
    void notice(const std::string& text) override;
    void errorBox(const std::string& text) override;

private:
    std::string title_;
};
