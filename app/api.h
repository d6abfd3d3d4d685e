#pragma once

// The client of the server's HTTP interface: one per process, handed to its AppState. Every operation goes
// to apiBase + "/api/v1" + its path with the shared headers; an answer outside 200-299 fails with
// ApiException, a request that gets no answer with a TransportException (transport_error.h), and an answer
// of the wrong shape with FormatException (json_kit.h).

#include "app_error.h"
#include "models.h"
#include "transport_error.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QNetworkAccessManager>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QHttpMultiPart;
class QNetworkReply;

namespace velmora {

// A failed server call: the server answered outside 200-299.
class ApiException : public AppException {
public:
    // message: the text to show, already localized.
    ApiException(int status, QString code, QString message);
    int status() const { return status_; }
    const QString& code() const { return code_; } // "error" when the answer carried none
    QString typeName() const override { return QStringLiteral("ApiException"); }

private:
    int status_;
    QString code_;
};

// Named arguments of ApiClient::users.
struct UsersQuery {
    std::optional<QString> query; // sent only when not empty
    std::optional<QString> departmentId;
    bool includeDisabled = false;
    qint64 offset = 0; // sent only when above 0
    qint64 limit = 200;
};

// Named arguments of ApiClient::messages.
struct MessagesQuery {
    std::optional<qint64> afterSeq;
    std::optional<qint64> beforeSeq;
    qint64 limit = 50;
};

// Named arguments of ApiClient::sendMessage; the kinds of sending differ only in which they give.
struct MessageContent {
    QString body; // always sent, also when empty
    std::optional<QString> fileId;
    QStringList mentionIds; // sent only when not empty
    std::optional<qint64> replyToSeq;
    std::optional<QString> sticker;
};

// Named arguments of ApiClient::updateRoomSettings: only the given values are sent.
struct RoomSettingsChange {
    std::optional<bool> pinned;
    std::optional<bool> inputLocked;
    std::optional<QString> notificationSound;
    std::optional<QString> wallpaper;
    std::optional<bool> muted;
};

// A new poll for ApiClient::createPoll.
struct PollDraft {
    QString title;
    QString type = QStringLiteral("text"); // "text" or "date" (options then are yyyy-MM-dd days)
    QStringList options;
    bool anonymous = false;
    bool multiple = false;
    bool allowAdd = false;
    std::optional<QDateTime> closesAt;
};

// A new account for ApiClient::createUser.
struct NewUser {
    QString loginId;
    QString displayName;
    QString email;
    QString jobTitle;
    std::optional<QString> departmentId;
    bool administrator = false;
};

// One page of a conversation's media list.
struct MediaPage {
    QList<Message> messages;
    bool hasMore = false;
};

// One page of a conversation's board.
struct PostPage {
    QList<BoardPost> posts;
    bool hasMore = false;
};

class ApiClient {
public:
    // Ordered query parameters and headers; names and values are encoded when the request is built.
    using Query = QList<std::pair<QString, QString>>;
    using Headers = QList<std::pair<QByteArray, QByteArray>>;

    explicit ApiClient(std::shared_ptr<QNetworkAccessManager> httpClient);
    ~ApiClient();
    ApiClient(const ApiClient&) = delete;
    ApiClient& operator=(const ApiClient&) = delete;

    // Read when each request is built, so a change applies to the next request.
    QString apiBase; // scheme, host, optional port and path prefix, no trailing slash; empty until known
    std::shared_ptr<QNetworkAccessManager> httpClient;
    std::optional<QString> token;
    // An answer said the session is no longer valid. Gets the token the refused request was sent with (none
    // when it carried none), taken when the request was built: a late refusal of an earlier session's request
    // must be told apart from a refusal of the current token.
    std::function<void(const std::optional<QString>& sentToken)> onSessionLost;
    std::function<void()> onUpdateRequired; // an answer said this version is no longer accepted
    QString acceptLanguage = QStringLiteral("ko");

    // Sign-in and account.
    QCoro::Task<LoginOptions> loginOptions(std::optional<QString> domain = std::nullopt);
    QCoro::Task<User> login(QString loginId, QString password,
                            std::optional<QString> companyId = std::nullopt);
    QCoro::Task<> logout();
    QCoro::Task<> unlock(QString password);
    QCoro::Task<> changePassword(QString currentPassword, QString newPassword);
    QCoro::Task<User> me();
    QCoro::Task<User> updateMe(QString displayName, QString email, QString jobTitle);
    QCoro::Task<User> setMyAvatar(QString fileName, QByteArray picture);
    QCoro::Task<User> deleteMyAvatar();
    QCoro::Task<User> setAway(QString message);

    // Directory.
    QCoro::Task<QList<User>> users(UsersQuery query = {});
    QCoro::Task<User> user(QString userId);
    QCoro::Task<QByteArray> userAvatar(QString userId);
    QCoro::Task<QList<Department>> departments();
    QCoro::Task<QList<Company>> companies();

    // Conversations.
    QCoro::Task<QList<ConversationSummary>> conversations();
    QCoro::Task<ConversationSummary> createDirect(QString userId);
    QCoro::Task<ConversationSummary> createGroup(QString title, QStringList memberIds);
    QCoro::Task<QList<Member>> members(QString conversationId);
    QCoro::Task<> renameConversation(QString conversationId, QString title);
    QCoro::Task<ConversationSummary> updateRoomSettings(QString conversationId, RoomSettingsChange change);
    QCoro::Task<ConversationSummary> setShareHistory(QString conversationId, bool share);
    QCoro::Task<QByteArray> roomAvatar(QString conversationId);
    QCoro::Task<> setRoomAvatar(QString conversationId, QString fileName, QByteArray picture);
    QCoro::Task<> leave(QString conversationId);
    QCoro::Task<> addMembers(QString conversationId, QStringList userIds);
    QCoro::Task<> removeMember(QString conversationId, QString userId);
    QCoro::Task<> transferOwner(QString conversationId, QString userId);
    QCoro::Task<> setNotice(QString conversationId, std::optional<qint64> postId); // none removes it
    QCoro::Task<> markRead(QString conversationId, qint64 seq);
    QCoro::Task<> typing(QString conversationId);

    // Messages.
    QCoro::Task<MessagePage> messages(QString conversationId, MessagesQuery query = {});
    QCoro::Task<Message> sendMessage(QString conversationId, QString clientMsgId, MessageContent content);
    QCoro::Task<Message> recallMessage(QString conversationId, qint64 seq);
    QCoro::Task<Message> react(QString conversationId, qint64 seq, QString emoji, bool add);
    QCoro::Task<QList<Message>> searchMessages(QString conversationId, QString query);
    QCoro::Task<QList<Message>> searchAllMessages(QString query);
    QCoro::Task<MediaPage> media(QString conversationId, QString kind, std::optional<qint64> beforeSeq);
    QCoro::Task<QMap<qint64, QString>> translate(QString conversationId, QList<qint64> seqs);
    QCoro::Task<bool> translationAvailable();

    // Board.
    QCoro::Task<PostPage> posts(QString conversationId, std::optional<qint64> beforeId);
    QCoro::Task<BoardPost> post(QString conversationId, qint64 postId);
    QCoro::Task<BoardPost> createPost(QString conversationId, QString title, QString body, bool notice);
    QCoro::Task<BoardPost> updatePost(QString conversationId, qint64 postId, QString title, QString body);
    QCoro::Task<> deletePost(QString conversationId, qint64 postId);

    // Polls and games; each answers the poll or game message as it now stands.
    QCoro::Task<Message> createPoll(QString conversationId, QString clientMsgId, PollDraft poll);
    QCoro::Task<Message> votePoll(QString conversationId, qint64 seq, QList<qint64> optionIds);
    QCoro::Task<Message> addPollOption(QString conversationId, qint64 seq, QString label);
    QCoro::Task<Message> closePoll(QString conversationId, qint64 seq);
    QCoro::Task<Message> createGame(QString conversationId, QString clientMsgId, QStringList results,
                                    QString type);
    QCoro::Task<Message> playGameAgain(QString conversationId, QString clientMsgId, qint64 seq);
    QCoro::Task<Message> startGame(QString conversationId, qint64 seq, bool skipUndecided = false);
    QCoro::Task<Message> chooseInGame(QString conversationId, qint64 seq, bool join,
                                      std::optional<qint64> slot = std::nullopt);

    // Remote support.
    QCoro::Task<RemoteSession> requestRemote(QString userId);
    QCoro::Task<RemoteSession> getRemote(QString sessionId);
    QCoro::Task<RemoteSession> acceptRemote(QString sessionId);
    QCoro::Task<RemoteSession> rejectRemote(QString sessionId);
    QCoro::Task<RemoteSession> endRemote(QString sessionId);
    QCoro::Task<RemoteSession> setRemoteControl(QString sessionId, QString control);
    QCoro::Task<QList<QJsonObject>> remoteIceServers(QString sessionId);
    QCoro::Task<> remoteSignal(QString sessionId, QJsonObject data);
    QCoro::Task<QList<RemoteSession>> remoteSessionLog(std::optional<QDateTime> before);

    // Administration.
    QCoro::Task<IssuedPassword> createUser(NewUser user);
    QCoro::Task<User> setUserDisabled(QString userId, bool disabled);
    QCoro::Task<IssuedPassword> resetPassword(QString userId);
    QCoro::Task<CsvImportResult> importCsv(QByteArray csv); // no time limit

    // Service and configuration.
    QCoro::Task<> uploadDiagnostics(QByteArray report, QString device, QString note, QString os); // no limit
    QCoro::Task<std::optional<QUrl>> groupwareSso(std::optional<QString> platform,
                                                  std::optional<qint64> notificationSeq);
    QCoro::Task<QList<GwStickerPack>> gwStickers(); // empty when the server has none (404)
    QCoro::Task<QByteArray> gwStickerImage(QString stickerId);
    QCoro::Task<QStringList> gwMutedModules();
    QCoro::Task<> muteGwModules(QStringList modules);
    QCoro::Task<QString> webSocketTicket();
    // The realtime address for a ticket; builds it from apiBase without a request.
    QUrl webSocketUri(const QString& ticket) const;
    QCoro::Task<qint64> maxUploadBytes();
    QCoro::Task<QString> serverVersion();
    QCoro::Task<bool> remoteSupportAllowed();
    QCoro::Task<RetentionNotice> retentionNotice();

    // File transfer and discovery build on the request frame below.
    // A whole answer of fetchRaw, whatever its status.
    struct RawAnswer {
        int status = 0;
        QByteArray body;
    };
    // GET of an absolute address without the program's own headers (the user agent applies): the whole
    // answer within 20 seconds, every status as it is, no error mapping. Throws TransportException.
    QCoro::Task<RawAnswer> fetchRaw(QUrl address);
    // Multipart POST "/conversations/{id}/files" with the one part "file" of `length` bytes streamed from
    // `contents` (opened here when it is not open); no time limit. onProgress gets the bytes taken so far.
    QCoro::Task<FileInfo> uploadFile(QString conversationId, QString fileName, qint64 length,
                                     std::unique_ptr<QIODevice> contents,
                                     std::function<void(qint64)> onProgress = {});
    // GET "/files/{id}/content". The head must come within 20 seconds; a status other than 200 throws
    // ApiException before any byte is handed on. The body then streams; it fails with TimeoutException after
    // 60 seconds without data and with NetworkException "download ended early" when it ends short of its
    // announced length. onProgress gets the bytes received so far.
    QCoro::Task<std::unique_ptr<class ByteStream>> openDownload(QString fileId,
                                                                std::function<void(qint64)> onProgress = {});
    // openDownload read whole into memory.
    QCoro::Task<QByteArray> downloadFile(QString fileId);

private:
    static constexpr std::chrono::milliseconds downloadIdleLimit{60'000};
    // The upload body: reads at most `length` bytes of `contents` as the request takes them, reporting the
    // running total; fails the request when the contents fail or end early.
    static QIODevice* counted(std::unique_ptr<QIODevice> contents, qint64 length,
                              std::function<void(qint64)> progress);
    // The download body: progress after each chunk, and "download ended early" when the total differs from
    // the announced length.
    static std::unique_ptr<ByteStream> complete(std::unique_ptr<ByteStream> body,
                                                std::optional<qint64> announcedLength,
                                                std::function<void(qint64)> progress);

private:
    // How long a request may take.
    enum class Limit {
        WholeAnswer, // the whole answer within requestLimit
        UntilHead,   // status and headers within requestLimit; the body without limit
        None,
    };
    static constexpr std::chrono::milliseconds requestLimit{20'000};

    // A whole HTTP answer; status outside 200-299 included.
    struct Answer {
        int status = 0;
        QByteArray body;
        std::optional<QString> sentToken; // the bearer token the request carried
    };

    // "linux/0.3.62": the client tag sent as "X-Velmora-Client" and as the device name at sign-in.
    static QString deviceName();

    // apiBase + "/api/v1" + path. The path is already encoded (see segment()); query names and values are
    // percent-encoded here, "+" included.
    QUrl uri(const QByteArray& path, const Query& query = {}) const;
    // An id as one encoded path segment. Ids that no path segment can carry ("", ".", "..": servers resolve
    // them as path steps) fail with ApiException 404 "not_found" before any request.
    static QByteArray segment(const QString& id);
    static QByteArray segment(qint64 number);
    // "/conversations/" + segment(id); "/remote/sessions/" + segment(id).
    static QByteArray conversationPath(const QString& conversationId);
    static QByteArray remotePath(const QString& sessionId);

    // The JSON request headers, in order; "Authorization" only when a token is set.
    Headers headers() const;
    // The smaller set of the uploads and the CSV import: "X-Velmora-Client" and "Authorization".
    Headers uploadHeaders() const;

    // JSON requests: the whole answer within 20 seconds, then decode().
    QCoro::Task<QJsonValue> getJson(QByteArray path, Query query = {});
    QCoro::Task<QJsonValue> postJson(QByteArray path, std::optional<QJsonObject> body = std::nullopt);
    QCoro::Task<QJsonValue> patchJson(QByteArray path, QJsonObject body);
    QCoro::Task<QJsonValue> putJson(QByteArray path, std::optional<QJsonObject> body = std::nullopt);
    QCoro::Task<QJsonValue> deleteJson(QByteArray path, std::optional<QJsonObject> body = std::nullopt);
    QCoro::Task<QJsonValue> jsonRequest(QByteArray method, QByteArray path, Query query,
                                        std::optional<QJsonObject> body);
    // getJson's request, answering the successful body as bytes for a reader that parses them itself.
    QCoro::Task<QByteArray> getJsonBytes(QByteArray path, Query query);
    // GET with the JSON headers whose only success is 200: the body as bytes. Other statuses fail through
    // error() without a request address.
    QCoro::Task<QByteArray> getBytes(QByteArray path);
    // A multipart form with uploadHeaders(); decode() of the answer.
    QCoro::Task<QJsonValue> sendForm(QByteArray method, QByteArray path, QHttpMultiPart* form, Limit limit);

    // Sends one request through httpClient and reads its whole answer. Throws TransportException when no
    // answer arrives (TimeoutException when the limit runs out). `form`, when given, is the body and is
    // deleted with the reply.
    QCoro::Task<Answer> send(QByteArray method, QUrl url, Headers headers, std::optional<QByteArray> body,
                             Limit limit, QHttpMultiPart* form = nullptr);

    // The answer's JSON value (null for an empty body); an error status throws error(status, body, url).
    QJsonValue decode(const Answer& answer, const QUrl& url);
    // The ApiException of an error answer, after the callbacks and the "api: " log line. sentToken: the
    // bearer token the refused request carried, handed to onSessionLost.
    ApiException error(int status, const QByteArray& body, const std::optional<QUrl>& url,
                       const std::optional<QString>& sentToken);
    // Error code -> text of the current language; made anew at each call.
    static QHash<QString, QString> koreanMessages();
    // The localized text of a failed CSV import, or none when the code is not "invalid_csv". Throws
    // FormatException when the server's message is not a text.
    static std::optional<QString> csvMessage(const QJsonObject& error);

    // Expires with the client: an exchange whose answer arrives after the client is gone ends with
    // CancelledException instead of reading the client.
    std::shared_ptr<const bool> alive_ = std::make_shared<const bool>(true);
    // Throws CancelledException once the client that made `alive` is gone.
    static void throwIfGone(const std::weak_ptr<const bool>& alive);
};

// A form part header value "form-data; name=...; filename=..." with the name and file name escaped as HTML
// forms do (quote, CR and LF percent-encoded), so a file name cannot end the header or add parameters.
QByteArray formDataDisposition(const QString& name, const std::optional<QString>& fileName = std::nullopt);

} // namespace velmora
