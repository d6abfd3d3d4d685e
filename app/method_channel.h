#pragma once

#include "app_error.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>

namespace velmora {

// A call on a channel failed: the handler answered an error code and message.
class PlatformException : public AppException {
public:
    PlatformException(QString code, QString message, QVariant details = {});
    QString typeName() const override { return QStringLiteral("PlatformException"); }
    const QString& code() const { return code_; }
    const QVariant& details() const { return details_; }

private:
    QString code_;
    QVariant details_;
};

// Nobody answers the method on this channel (no handler, or the handler does not know the method).
class MissingPluginException : public AppException {
public:
    using AppException::AppException;
    QString typeName() const override { return QStringLiteral("MissingPluginException"); }
};

// The answer to one call. A handler answers exactly once, now or later; dropping the last copy without an
// answer answers "not implemented".
class MethodResult {
public:
    using Sink = std::function<void(int kind, QVariant value, QString code, QString message)>;
    explicit MethodResult(Sink sink);

    void success(const QVariant& value = {}) const;
    void error(const QString& code, const QString& message, const QVariant& details = {}) const;
    void notImplemented() const;

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

// A named channel between the application and the desktop program in the same process. The program opens
// the channel and sets its handler; the application calls methods on it by name.
class MethodChannel : public QObject {
    Q_OBJECT
public:
    using Handler =
        std::function<void(const QString& method, const QVariant& arguments, MethodResult result)>;

    // Opens the channel under a process-wide name; the channel closes when the object is destroyed.
    explicit MethodChannel(QString name, QObject* parent = nullptr);
    ~MethodChannel() override;

    const QString& name() const { return name_; }
    void setMethodCallHandler(Handler handler) { handler_ = std::move(handler); }

    // Calls a method on the open channel of that name. Throws PlatformException for an error answer and
    // MissingPluginException when the channel is not open or nobody handles the method.
    static QCoro::Task<QVariant> invokeMethod(QString channel, QString method, QVariant arguments = {});
    static MethodChannel* find(const QString& name);

    // The program calls the application side the same way, for channels where the application listens.
    void setApplicationHandler(Handler handler) { applicationHandler_ = std::move(handler); }
    QCoro::Task<QVariant> invokeApplication(QString method, QVariant arguments = {});

private:
    static QCoro::Task<QVariant> call(const Handler& handler, QString method, QVariant arguments);

    QString name_;
    Handler handler_;
    Handler applicationHandler_;
};

} // namespace velmora
