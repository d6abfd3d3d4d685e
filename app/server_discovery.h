#pragma once

// Finding the organisation's Velmora server from the groupware address the user enters.

#include "app_error.h"
#include "models.h"

#include <QCoro/QCoroTask>
#include <QString>

namespace velmora {

class ApiClient;

// The entered address cannot be used; the message is the reason in the current language, shown under the
// address field.
class ServerAddressException : public AppException {
public:
    using AppException::AppException;
    QString typeName() const override { return QStringLiteral("ServerAddressException"); }
};

// The entered text as scheme + "://" + authority: "http://" is put in front of "localhost" and "127.0.0.1",
// "https://" in front of anything else without a scheme; only https, or http to this computer, is usable;
// path, query and fragment are dropped, and so is a default port. An address that carries user information
// ("user:password@host") is refused. Throws ServerAddressException.
QString normalizeServerAddress(const QString& entered);

// Fetches "/.well-known/velmora.json" from the entered address, then "/healthz" below the API base it
// names. Every failure is a ServerAddressException with the reason in the current language (and a
// "discover: " log line); nothing is stored here.
QCoro::Task<ServerInfo> discoverServer(ApiClient* api, QString entered);

} // namespace velmora
