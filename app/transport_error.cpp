#include "transport_error.h"

namespace velmora {

bool isTransportFailure(QNetworkReply::NetworkError error) {
    const int code = int(error);
    // 1-99: the connection itself; 301 and 399: the answer could not be read as HTTP. The other ranges are
    // HTTP statuses that Qt also reports as errors (401 -> AuthenticationRequiredError, 400 ->
    // ProtocolInvalidOperationError, ...), and 1xx are proxy failures, which leave no answer either.
    if (code >= 1 && code <= 199)
        return true;
    return error == QNetworkReply::ProtocolUnknownError || error == QNetworkReply::ProtocolFailure;
}

void throwIfTransportFailure(const QNetworkReply& reply, bool timedOut) {
    const QNetworkReply::NetworkError error = reply.error();
    if (error == QNetworkReply::NoError)
        return;
    if (timedOut && (error == QNetworkReply::OperationCanceledError || error == QNetworkReply::TimeoutError))
        throw TimeoutException(QStringLiteral("no answer within the time limit"));
    if (!isTransportFailure(error))
        return;
    const QString text = reply.errorString();
    switch (error) {
    case QNetworkReply::TimeoutError:
        throw TimeoutException(text);
    case QNetworkReply::SslHandshakeFailedError:
        throw TlsException(text);
    default:
        throw NetworkException(text);
    }
}

} // namespace velmora
