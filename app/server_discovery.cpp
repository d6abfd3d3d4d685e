/*
 * Turns typed text into the API base of a server, using two requests. normalizeServerAddress
 * reduces the text to scheme and authority; discoverServer fetches the configuration document
 * there, takes api_base from it and asks that base for its health before answering. The typed and
 * the announced address both pass through usableUrl, so the same rules hold for each. A failed
 * step ends in a localized ServerAddressException, while technical detail goes to the log.
 */
#include "server_discovery.h"

#include "api.h"
#include "l10n.h"
#include "transport_error.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUrl>

namespace velmora {

namespace {

constexpr qsizetype kSnippetLength = 160;

bool isThisComputer(const QString& host) {
    return host == u"localhost" || host == u"127.0.0.1";
}

// The address as a URI when it may be used: https, or http to this computer, with a host and without user
// information (credentials in an address would end up stored, shown and logged).
std::optional<QUrl> usableUrl(const QString& text) {
    // Strict mode rejects malformed text instead of repairing it, so a typing mistake does not
    // become some other address.
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return std::nullopt;
    if (!url.userName().isEmpty() || !url.password().isEmpty() ||
        url.authority(QUrl::FullyEncoded).contains(QLatin1Char('@')))
        return std::nullopt;
    const QString scheme = url.scheme().toLower();
    const QString host = url.host().toLower();
    if (scheme == u"https" || (scheme == u"http" && isThisComputer(host)))
        return url;
    return std::nullopt;
}

// Host and port (when not the scheme's default) of a usable address.
QString authorityOf(const QUrl& url) {
    return url.authority(QUrl::FullyEncoded);
}

// White space collapsed, cut to 160 characters with "…"; for log lines only.
QString snippet(const QString& body) {
    const QString s = body.simplified();
    if (s.size() <= kSnippetLength)
        return s;
    return s.left(kSnippetLength) + QChar(0x2026);
}

// Any JSON value, scalars at the top included; none when the text is not JSON.
std::optional<QJsonValue> parseJson(const QString& text) {
    QJsonParseError error{};
    // QJsonDocument wants an array or object at the top, so the text is parsed as the content of
    // an array. The size check then refuses what only the brackets made valid: "1,2" gives two
    // elements, empty text none.
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray("[") + text.toUtf8() + "]", &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray() || doc.array().size() != 1)
        return std::nullopt;
    return doc.array().first();
}

// The reason text for a request that got no answer.
QString whyNot(const std::exception& error) {
    if (dynamic_cast<const TlsException*>(&error))
        return L10n::current().discoverUntrusted();
    return L10n::current().discoverUnreachable();
}

QString describe(const std::exception& error) {
    if (const auto* app = dynamic_cast<const AppException*>(&error))
        return app->typeName() + QStringLiteral(": ") + app->message();
    return QStringLiteral("std::exception: ") + QString::fromUtf8(error.what());
}

void log(const QString& line) {
    qWarning().noquote() << line;
}

} // namespace

QString normalizeServerAddress(const QString& entered) {
    const QString text = entered.trimmed();
    if (text.isEmpty())
        throw ServerAddressException(L10n::current().discoverEnterAddress());
    // A colon, a slash or the end must follow the name, so "localhost:8080" gets http but
    // "localhost.example.org" gets https.
    static const QRegularExpression thisComputer(QStringLiteral("^(localhost|127\\.0\\.0\\.1)(:|/|$)"));
    QString withScheme = text;
    if (!text.contains(QLatin1String("://")))
        withScheme =
            (thisComputer.match(text).hasMatch() ? QStringLiteral("http://") : QStringLiteral("https://")) +
            text;
    const std::optional<QUrl> url = usableUrl(withScheme);
    if (!url || text.contains(QLatin1Char(' ')))
        throw ServerAddressException(L10n::current().discoverBadAddress());
    QUrl out;
    out.setScheme(url->scheme().toLower());
    out.setHost(url->host());
    const int port = url->port();
    const int defaultPort = out.scheme() == u"https" ? 443 : 80;
    if (port >= 0 && port != defaultPort)
        out.setPort(port);
    return out.toString(QUrl::FullyEncoded);
}

// api is used again after the first suspension, so it must outlive the task. A bad address is
// thrown inside the coroutine and reaches the caller on awaiting.
QCoro::Task<ServerInfo> discoverServer(ApiClient* api, QString entered) {
    const QString addr = normalizeServerAddress(entered);

    ApiClient::RawAnswer found;
    try {
        // Started in a statement of its own: GCC 12 destroys argument temporaries inside co_await twice.
        QCoro::Task<ApiClient::RawAnswer> fetching =
            api->fetchRaw(QUrl(addr + QStringLiteral("/.well-known/velmora.json")));
        found = co_await std::move(fetching);
    } catch (const std::exception& e) {
        log(QStringLiteral("discover: ") + addr + QStringLiteral(": ") + describe(e));
        throw ServerAddressException(whyNot(e));
    }
    const QString body = QString::fromUtf8(found.body); // malformed sequences replaced
    if (found.status != 200) {
        log(QStringLiteral("discover: ") + QString::number(found.status) + QStringLiteral(" from ") + addr +
            QStringLiteral(": ") + snippet(body));
        throw ServerAddressException(L10n::current().discoverNotFoundStatus(found.status));
    }
    const std::optional<QJsonValue> document = parseJson(body);
    if (!document) {
        log(QStringLiteral("discover: not JSON from ") + addr + QStringLiteral(": ") + snippet(body));
        throw ServerAddressException(L10n::current().discoverNotFoundNotConfig());
    }
    // toObject() of anything but an object is an empty object, so reading the key before the
    // isObject() check does no harm.
    const QJsonValue announced = document->toObject().value(QLatin1String("api_base"));
    if (!document->isObject() || !announced.isString() || !usableUrl(announced.toString()))
        throw ServerAddressException(L10n::current().discoverNotFound());
    static const QRegularExpression trailingSlashes(QStringLiteral("/+$"));
    const QString apiBase = announced.toString().remove(trailingSlashes);

    ApiClient::RawAnswer health;
    try {
        QCoro::Task<ApiClient::RawAnswer> fetching =
            api->fetchRaw(QUrl(apiBase + QStringLiteral("/healthz")));
        health = co_await std::move(fetching);
    } catch (const std::exception& e) {
        log(QStringLiteral("discover: ") + apiBase + QStringLiteral(": ") + describe(e));
        throw ServerAddressException(whyNot(e));
    }
    if (health.status != 200) {
        log(QStringLiteral("discover: healthz ") + QString::number(health.status) + QStringLiteral(" from ") +
            apiBase);
        throw ServerAddressException(L10n::current().discoverNoResponse(health.status));
    }
    // The authority is that of the typed address, not of the API base, which may be on another
    // host.
    co_return ServerInfo{authorityOf(QUrl(addr)), apiBase};
}

} // namespace velmora
