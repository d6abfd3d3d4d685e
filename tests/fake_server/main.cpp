// velmora-fake-server: the test server as a program, for multi-process tests and the demo.
#include "fake_server.h"
#include "test_tls.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QSocketNotifier>

#include <cstdio>
#include <memory>
#include <unistd.h>

namespace {

// Test controls for a server in another process, one line each on standard input, each answered with one
// line ("ok", or "unknown command") on standard output:
//   cut-links [user id]      the user's realtime links (everybody's without an id) are cut and kept cut
//   restore-links [user id]  new links are accepted again
class Commands : public QObject {
public:
    // Commands run from the event loop, on the same thread as the server, so they need no locking.
    // The server is held by reference and must outlive this object.
    explicit Commands(velmora::fake::FakeServer& server)
        : server_(server)
        , notifier_(STDIN_FILENO, QSocketNotifier::Read) {
        connect(&notifier_, &QSocketNotifier::activated, this, [this] { readInput(); });
    }

private:
    // Input arrives in arbitrary pieces, so it is collected in pending_ and only whole lines are
    // run: "cut-li" followed by "nks u1" and a newline makes one command. What exceeds the chunk
    // is read when the notifier fires again.
    void readInput() {
        char chunk[512];
        const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (n <= 0) {
            // At end of input the descriptor stays readable, so the notifier would fire without
            // pause. The server itself keeps running.
            notifier_.setEnabled(false); // the test let go of its end
            return;
        }
        pending_.append(chunk, qsizetype(n));
        for (qsizetype end = pending_.indexOf('\n'); end >= 0; end = pending_.indexOf('\n')) {
            // Runs of blanks and a trailing carriage return vanish here. An empty line becomes one
            // empty word and is answered "unknown command", which keeps one answer per line.
            const QList<QByteArray> words = pending_.left(end).simplified().split(' ');
            pending_.remove(0, end + 1);
            run(words);
        }
    }

    void run(const QList<QByteArray>& words) {
        const QByteArray& command = words.value(0);
        // Without a second word the id is empty, which stands for everybody.
        const QString userId = QString::fromUtf8(words.value(1));
        bool known = true;
        if (command == "cut-links")
            server_.cutLinks(userId);
        else if (command == "restore-links")
            server_.restoreLinks(userId);
        else
            known = false;
        std::printf("%s\n", known ? "ok" : "unknown command");
        // Output to a pipe is buffered in blocks; without the flush a test waiting for its answer
        // would hang.
        std::fflush(stdout);
    }

    velmora::fake::FakeServer& server_;
    QSocketNotifier notifier_;
    QByteArray pending_;
};

} // namespace

// Ends with 2 when a file given cannot be read and with 1 when the port cannot be opened;
// otherwise it runs until the event loop ends.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Velmora test server on 127.0.0.1"));
    parser.addHelpOption();
    QCommandLineOption port({"p", "port"}, "Port to listen on (0 picks a free one).", "port", "0");
    QCommandLineOption cert("cert", "Server certificate (PEM); with --key, serve HTTPS.", "file");
    QCommandLineOption key("key", "Private key of the certificate (PEM).", "file");
    QCommandLineOption seed("seed", "Seed file (JSON) instead of the sample organisation.", "file");
    QCommandLineOption controls(
        "test-controls",
        "Offer POST /test/messages: stores the message given (any kind, any parts, also ones a real server "
        "would refuse) in its conversation and pushes it to the members, for journeys with hostile records.");
    QCommandLineOption commands("commands",
                                "Take test controls on standard input (cut-links, restore-links).");
    parser.addOptions({port, cert, key, seed, controls, commands});
    parser.process(app);

    velmora::fake::FakeData data = velmora::fake::FakeData::sample();
    if (parser.isSet(seed)) {
        QFile f(parser.value(seed));
        if (!f.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "cannot read the seed file\n");
            return 2;
        }
        data = velmora::fake::FakeData::fromJson(QJsonDocument::fromJson(f.readAll()).object());
    }
    velmora::fake::FakeServer server(std::move(data));
    if (parser.isSet(controls)) {
        using velmora::fake::HttpResponse;
        // Added before the server starts, so the route is there for the first client. The handler
        // captures the server by reference, which holds because both live until main returns.
        server.route(
            "POST", "/test/messages",
            [&server](const velmora::fake::HttpRequest& request, const velmora::fake::RouteParams&) {
                // A body that is not a JSON object reads as an empty one, and missing fields as
                // empty strings; only the conversation is checked before the message is stored.
                const QJsonObject m = QJsonDocument::fromJson(request.body).object();
                const QString conversationId = m.value("conversation_id").toString();
                if (!server.data().conversation(conversationId))
                    return HttpResponse::error(404, "not_found");
                const QJsonObject stored = server.addMessage(
                    conversationId, m.value("sender_id").toString(), m.value("kind").toString(),
                    m.value("body").toString(), m.value("extra").toObject());
                return HttpResponse::json(200, QJsonObject{{"seq", stored.value("seq")}});
            },
            velmora::fake::FakeServer::Auth::Public);
    }
    bool ok = false;
    // Either option leads here. If one is missing its file name is empty and cannot be opened, so
    // the program ends instead of falling back to plain HTTP.
    if (parser.isSet(cert) || parser.isSet(key)) {
        QFile c(parser.value(cert)), k(parser.value(key));
        if (!c.open(QIODevice::ReadOnly) || !k.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "cannot read the TLS files\n");
            return 2;
        }
        const QByteArray keyBytes = k.readAll();
        // The key type is not asked for: parsing as the wrong algorithm yields a null key, so RSA
        // is tried after EC. The bytes are kept because the file has been read to its end.
        QSslKey sslKey(keyBytes, QSsl::Ec, QSsl::Pem);
        if (sslKey.isNull())
            sslKey = QSslKey(keyBytes, QSsl::Rsa, QSsl::Pem);
        ok = server.startTls(QSslCertificate(c.readAll(), QSsl::Pem), sslKey,
                             quint16(parser.value(port).toUInt()));
    } else {
        ok = server.start(quint16(parser.value(port).toUInt()));
    }
    if (!ok) {
        std::fprintf(stderr, "cannot listen\n");
        return 1;
    }
    // Printed only once the server listens, so a parent process that has read this line can
    // connect at once.
    std::printf("%s\n", qPrintable(server.baseUrl()));
    std::fflush(stdout);
    std::unique_ptr<Commands> commandReader;
    // Created after the address was printed, so that stays the first line and answers follow it.
    // Declared after the server, it is also destroyed before it.
    if (parser.isSet(commands))
        commandReader = std::make_unique<Commands>(server);
    return app.exec();
}
