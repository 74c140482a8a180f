#pragma once
// An environment variable set or unset for the life of the object, and put back as it was
// however the test ends.

#include <QByteArray>
#include <QtGlobal>

#include <optional>
#include <string>

class Variable {
public:
    Variable(const char* name, std::optional<std::string> value) : name_(name) {
        if (qEnvironmentVariableIsSet(name))
            old_ = qgetenv(name).toStdString();
        set(value);
    }
    ~Variable() { set(old_); }
    Variable(const Variable&) = delete;
    Variable& operator=(const Variable&) = delete;

private:
    void set(const std::optional<std::string>& value) {
        if (value)
            qputenv(name_, QByteArray::fromStdString(*value));
        else
            qunsetenv(name_);
    }
    const char* name_;
    std::optional<std::string> old_;
};
