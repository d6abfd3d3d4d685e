#pragma once

#include "app_error.h"

#include <QNetworkReply>

namespace velmora {

// The request never got a usable answer from the server: no connection, a reset, a refused TLS handshake or
// a time limit. Never an ApiException: nothing the server said is known, so no callback or "api: " line.
class TransportException : public AppException {
public:
    using AppException::AppException;
    QString typeName() const override { return QStringLiteral("TransportException"); }
};

// No connection, a name that does not resolve, a reset or an answer cut short.
class NetworkException : public TransportException {
public:
    using TransportException::TransportException;
    QString typeName() const override { return QStringLiteral("NetworkException"); }
};

// A time limit of the request ran out.
class TimeoutException : public TransportException {
public:
    using TransportException::TransportException;
    QString typeName() const override { return QStringLiteral("TimeoutException"); }
};

// The TLS handshake failed, the server's certificate not verified among them.
class TlsException : public TransportException {
public:
    using TransportException::TransportException;
    QString typeName() const override { return QStringLiteral("TlsException"); }
};

// Whether the reply's error means that no complete HTTP answer arrived (as opposed to an HTTP error status,
// which Qt also reports as an error).
bool isTransportFailure(QNetworkReply::NetworkError error);

// Throws the transport failure of a finished reply, if it has one. A reply aborted because its time limit ran
// out (timedOut) is a TimeoutException.
void throwIfTransportFailure(const QNetworkReply& reply, bool timedOut = false);

} // namespace velmora
