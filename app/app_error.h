#pragma once

#include <QString>

#include <exception>

namespace velmora {

// Base of every failure this program raises. typeName() is stable: "... failed: " log lines carry it.
class AppException : public std::exception {
public:
    explicit AppException(QString message = {});
    const char* what() const noexcept override { return utf8_.constData(); }
    const QString& message() const { return message_; }
    virtual QString typeName() const { return QStringLiteral("AppException"); }

private:
    QString message_;
    QByteArray utf8_;
};

// The operation was cancelled by its caller.
class CancelledException : public AppException {
public:
    using AppException::AppException;
    QString typeName() const override { return QStringLiteral("CancelledException"); }
};

// The type name and message of any exception, for log lines.
QString describeException(std::exception_ptr error);
QString exceptionTypeName(std::exception_ptr error);

} // namespace velmora
