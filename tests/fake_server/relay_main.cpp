// velmora-relay: an HttpRelay as a program, between a program under test and velmora-fake-server. Prints its
// address on the first line of standard output, then takes one order per line on standard input and answers
// each with one line:
//   drop METHOD PATTERN [N]    the Nth matching request from now on (1 when left out) reaches the server,
//                              its answer does not reach the client: the connection closes instead
//   hold METHOD PATTERN [N]    the Nth matching request's answer waits until "release"
//   fail METHOD PATTERN [N]    the connection closes before the Nth matching request reaches the server
//   release                    sends the held answers on
//   disarm                     forgets the orders not carried out yet
//   cut                        closes every relayed connection
//   forwarded METHOD PATTERN   how many matching requests reached the server
//   dropped METHOD PATTERN     how many of their answers were dropped
// answering "ok", a number, or "error: ..." for an order it does not know. PATTERN is a path without query in
// which "*" stands for one segment. The relay ends when its standard input ends.
#include "http_relay.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSocketNotifier>

#include <cstdio>
#include <unistd.h>

namespace {

using velmora::fake::HttpRelay;

QByteArray answer(HttpRelay& relay, const QByteArray& line) {
    const QList<QByteArray> words = line.simplified().split(' ');
    const QByteArray order = words.value(0);
    const int nth = words.size() > 3 ? words[3].toInt() : 1;
    if (words.size() >= 3 && nth >= 1 && (order == "drop" || order == "hold" || order == "fail")) {
        const HttpRelay::Action action = order == "drop"   ? HttpRelay::Action::DropAnswer
                                         : order == "hold" ? HttpRelay::Action::HoldAnswer
                                                           : HttpRelay::Action::Fail;
        relay.arm(action, words[1], QString::fromUtf8(words[2]), nth);
        return "ok";
    }
    if (words.size() == 3 && order == "forwarded")
        return QByteArray::number(relay.forwardedCount(words[1], QString::fromUtf8(words[2])));
    if (words.size() == 3 && order == "dropped")
        return QByteArray::number(relay.droppedCount(words[1], QString::fromUtf8(words[2])));
    if (line.trimmed() == "release") {
        relay.releaseHeld();
        return "ok";
    }
    if (line.trimmed() == "disarm") {
        relay.disarm();
        return "ok";
    }
    if (line.trimmed() == "cut") {
        relay.cutConnections();
        return "ok";
    }
    return "error: unknown order";
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("HTTP relay on 127.0.0.1 for tests"));
    parser.addHelpOption();
    QCommandLineOption upstream("upstream", "The server to relay to (http://127.0.0.1:<port>).", "url");
    QCommandLineOption port({"p", "port"}, "Port to listen on (0 picks a free one).", "port", "0");
    parser.addOptions({upstream, port});
    parser.process(app);
    const QUrl target(parser.value(upstream));
    if (target.scheme() != u"http" || target.host() != u"127.0.0.1") {
        std::fprintf(stderr, "--upstream must be an http address on 127.0.0.1\n");
        return 2;
    }

    HttpRelay relay;
    if (!relay.start(target, quint16(parser.value(port).toUInt()))) {
        std::fprintf(stderr, "cannot listen\n");
        return 1;
    }
    std::printf("%s\n", qPrintable(relay.baseUrl()));
    std::fflush(stdout);

    QByteArray pending;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char chunk[4096];
        const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (got <= 0) {
            input.setEnabled(false);
            QCoreApplication::quit();
            return;
        }
        pending.append(chunk, got);
        for (qsizetype end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
            const QByteArray line = pending.left(end);
            pending.remove(0, end + 1);
            if (line.trimmed().isEmpty())
                continue;
            std::printf("%s\n", answer(relay, line).constData());
            std::fflush(stdout);
        }
    });
    return app.exec();
}
