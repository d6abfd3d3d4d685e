// Records no real client sends, reaching the open conversation at 1080 × 680 on the offscreen platform: a
// poll with 100,000 options, a roulette with 100,000 results, a text of 1 MB without a blank, a text with
// 100,000 mentions and reactions, a file whose name is 1 MB, a reply quoting a huge seq, a race with 100,000
// players and a poll whose title is 1 MB, each pushed over the link and each in the page the conversation
// opens with; twenty stickers whose pictures are 5,600 pixels square, a page with malformed UTF-8 and a
// translation of 1 MB of a shown message. Each is followed by an ordinary message.
//
// What is measured is the longest the program's thread does not answer (the largest gap between the ticks
// of a 1 ms timer) from the record's arrival until the message after it is painted in view; the run stops
// with an error when that message, or the record itself, does not show. For a screen reader, the slowest
// single question (its name, description, role, state, children, actions) asked of the bad entry once it
// arrived. The goal for each: 100 ms. A case's label names its slowest single event and the kind of event
// that took the most time in all, which shows where a stall lies.
//
// A pushed frame larger than the link reads (4 MiB: the text with 100,000 mentions) ends the connection
// unread; its record then comes with the catch-up after the reconnection, and that is what is measured.
//
// The stand-in server runs in this process on a thread of its own, so that writing megabytes to the link is
// no part of what the program's thread is measured doing; each record is written before the clock starts.

#include "app_state.h"
#include "app_theme.h"
#include "bench_support.h"
#include "desktop_style.h"
#include "fake_server.h"
#include "http_client_io.h"
#include "json_records.h"
#include "l10n.h"
#include "screens/chat_screen.h"
#include "screens/list_entry.h"
#include "screens/message_list.h"
#include "secure_store.h"
#include "spawn.h"

#include <benchmark/benchmark.h>

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QBuffer>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QHash>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

using namespace velmora;
using test::personRecord;
using test::repeated;

namespace {

const QString kRoom = QStringLiteral("r1"); // Admin, Alice and Carol's group
const QString kAlice = QStringLiteral("u2");
const QString kCarol = QStringLiteral("u4");
const QString kMessagesPath = QStringLiteral("/api/v1/conversations/r1/messages");
constexpr int kPageSize = 50;

[[noreturn]] void fail(const QString& what) {
    std::fprintf(stderr, "hostile_records_bench: %s\n", qPrintable(what));
    std::fflush(stderr);
    std::abort();
}

struct Hostile {
    const char* id;
    QString kind;
    QString body;
    QJsonObject extra;
};

const QList<Hostile>& hostileRecords() {
    static const QList<Hostile> records = [] {
        const QString megabyte(1 << 20, u'x');
        auto game = [](const char* type) {
            return QJsonObject{
                {"type", type},
                {"status", "open"},
                {"creator_id", kCarol},
                {"results", repeated(100000, [](qsizetype i) { return QStringLiteral("r%1").arg(i); })},
                {"players", repeated(100000, personRecord)}};
        };
        QString mentioning;
        for (int i = 0; i < 3000; ++i)
            mentioning += QStringLiteral("@P%1 ").arg(i);
        return QList<Hostile>{
            {"poll_100k_options", "poll", "poll",
             QJsonObject{
                 {"poll",
                  QJsonObject{
                      {"title", "Lunch?"},
                      {"options", repeated(100000,
                                           [](qsizetype i) {
                                               return QJsonObject{{"id", i}, {"label", QString::number(i)}};
                                           })}}}}},
            {"roulette_100k_results", "game", QStringLiteral("룰렛"),
             QJsonObject{{"game", game("roulette")}}},
            {"text_1mb_unbroken", "text", megabyte, {}},
            {"text_100k_mentions_reactions", "text", mentioning,
             QJsonObject{{"mentions", repeated(100000, personRecord)},
                         {"reactions", repeated(100000,
                                                [](qsizetype i) {
                                                    return QJsonObject{
                                                        {"emoji", QStringLiteral("e%1").arg(i)},
                                                        {"users", QJsonArray{personRecord(i)}}};
                                                })}}},
            {"file_name_1mb", "file", "",
             QJsonObject{{"file", QJsonObject{{"id", "f-big"},
                                              {"name", megabyte},
                                              {"mime_type", "application/octet-stream"},
                                              {"size_bytes", 10}}}}},
            {"reply_huge_seq", "text", "a reply",
             QJsonObject{{"reply_to", QJsonObject{{"seq", 9.0e18}, {"kind", "text"}, {"body", megabyte}}}}},
            {"race_100k_players", "game", QStringLiteral("달리기"), QJsonObject{{"game", game("race")}}},
            {"poll_title_1mb", "poll", "poll",
             QJsonObject{
                 {"poll", QJsonObject{{"title", megabyte},
                                      {"options", QJsonArray{QJsonObject{{"id", 1}, {"label", "a"}},
                                                             QJsonObject{{"id", 2}, {"label", "b"}}}}}}}},
        };
    }();
    return records;
}

QString afterText(const char* id) {
    return QStringLiteral("after ") + QString::fromLatin1(id);
}

// The stand-in server on a thread of its own. Setting up is asked and waited for; what is timed is only
// posted, so the program's thread never waits on the server's.
class ServerThread {
public:
    ServerThread() {
        thread_.start();
        context_ = new QObject;
        context_->moveToThread(&thread_);
        bool started = false;
        call([&] {
            server_ = new fake::FakeServer();
            started = server_->start();
        });
        if (!started)
            fail(QStringLiteral("the server did not start"));
    }
    ~ServerThread() {
        QThread* main = QCoreApplication::instance()->thread();
        call([&] {
            delete server_;
            context_->moveToThread(main);
        });
        thread_.quit();
        thread_.wait();
        delete context_;
    }
    template <typename F> void call(F&& work) {
        QMetaObject::invokeMethod(context_, std::forward<F>(work), Qt::BlockingQueuedConnection);
    }
    template <typename F> void post(F&& work) {
        QMetaObject::invokeMethod(context_, std::forward<F>(work), Qt::QueuedConnection);
    }
    // Only inside call() and post().
    fake::FakeServer& server() const { return *server_; }

private:
    QThread thread_;
    QObject* context_ = nullptr;
    fake::FakeServer* server_ = nullptr;
};

// The program's application object, noting the slowest event it handed out on its own (not from inside
// another) and the events that took the most time together: where a stall is, for the label of a case.
class TimedApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override {
        if (depth_ > 0)
            return QApplication::notify(receiver, event);
        struct Depth {
            int& depth;
            explicit Depth(int& d)
                : depth(d) {
                ++depth;
            }
            ~Depth() { --depth; }
        } nested(depth_);
        QElapsedTimer timer;
        timer.start();
        const QString what = QStringLiteral("%1 to %2")
                                 .arg(int(event->type()))
                                 .arg(QString::fromLatin1(receiver->metaObject()->className()));
        const bool handled = QApplication::notify(receiver, event);
        const qint64 took = timer.nsecsElapsed();
        totals_[what] += took;
        if (took > slowestNs_) {
            slowestNs_ = took;
            slowest_ = what;
        }
        return handled;
    }
    void reset() {
        slowestNs_ = 0;
        slowest_.clear();
        totals_.clear();
    }
    double slowestMs() const { return double(slowestNs_) / 1e6; }
    // The slowest event and the kind that took the most together.
    std::string summary() const {
        QString most;
        qint64 mostNs = 0;
        for (auto i = totals_.begin(); i != totals_.end(); ++i) {
            if (i.value() > mostNs) {
                mostNs = i.value();
                most = i.key();
            }
        }
        return QStringLiteral("slowest event %1 (%2 ms), most in all %3 (%4 ms)")
            .arg(slowest_)
            .arg(double(slowestNs_) / 1e6, 0, 'f', 1)
            .arg(most)
            .arg(double(mostNs) / 1e6, 0, 'f', 1)
            .toStdString();
    }

private:
    int depth_ = 0;
    qint64 slowestNs_ = 0;
    QString slowest_;
    QHash<QString, qint64> totals_;
};

TimedApplication* application() {
    return static_cast<TimedApplication*>(QCoreApplication::instance());
}

// The longest the program's thread went without turning its event loop while it watched: a 1 ms timer
// that notes the gaps between its ticks.
class StallWatch {
public:
    StallWatch() {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(1);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            longest_ = std::max(longest_, since_.nsecsElapsed());
            since_.restart();
        });
        since_.start();
        timer_.start();
        application()->reset();
    }
    double longestMs() const { return double(std::max(longest_, since_.nsecsElapsed())) / 1e6; }

private:
    QTimer timer_;
    QElapsedTimer since_;
    qint64 longest_ = 0;
};

// Notes a paint of the list's view made while a condition holds (the message in view, say): the paint
// itself follows at once, and is done when the event loop next returns.
class PaintSeen : public QObject {
public:
    PaintSeen(QWidget* view, std::function<bool()> condition)
        : view_(view)
        , condition_(std::move(condition)) {
        view_->installEventFilter(this);
    }
    ~PaintSeen() override {
        if (view_)
            view_->removeEventFilter(this);
    }
    bool seen = false;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint && !seen && condition_())
            seen = true;
        return false;
    }

private:
    QPointer<QWidget> view_;
    std::function<bool()> condition_;
};

// Runs the event loop until `done`; a minute without it ends the run as failed.
void runUntil(const QString& what, const std::function<bool()>& done) {
    QDeadlineTimer deadline(60000);
    while (!done()) {
        if (deadline.hasExpired())
            fail(what + QStringLiteral(" did not happen within a minute"));
        QApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
}

void runFor(int ms) {
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired())
        QApplication::processEvents(QEventLoop::AllEvents, 5);
}

QByteArray pngBytes(int side) {
    QImage image(side, side, QImage::Format_Grayscale8);
    image.fill(0x60);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Alice signed in against the stand-in server, its realtime link up, the group open at 1080 × 680 on a page
// of ordinary messages.
class Session {
public:
    Session() {
        QString base;
        QString token;
        QJsonObject me;
        server.call([&] {
            fake::FakeServer& s = server.server();
            s.data().translationAvailable = false;
            for (int i = 0; i < kPageSize; ++i)
                s.addMessage(kRoom, i % 2 ? kCarol : QStringLiteral("u1"), QStringLiteral("text"),
                             QStringLiteral("An ordinary message, number %1 of the page.").arg(i + 1));
            base = s.baseUrl();
            token = s.issueToken(kAlice);
            me = *s.data().user(kAlice);
        });
        api.apiBase = base;
        api.token = token;
        state.setMe(User::fromJson(me));
        bool refreshed = false;
        spawn([](AppState* s, bool* done) -> QCoro::Task<> {
            QCoro::Task<> refreshing = s->refreshConversations();
            co_await std::move(refreshing);
            *done = true;
        }(&state, &refreshed));
        runUntil(QStringLiteral("the conversation list"), [&] { return refreshed; });
        open();
        state.connectLink();
        runUntil(QStringLiteral("the link"),
                 [&] { return state.connectionStatus == ConnectionStatus::online && !screen->loading(); });
        runFor(300);
    }
    ~Session() {
        screen.reset();
        state.dispose();
        runFor(100);
    }

    void open() {
        screen = std::make_unique<ChatScreen>(state, kRoom, [] {});
        screen->resize(1080, 680);
        screen->show();
    }
    MessageList* list() const { return screen->list(); }

    // Whether the message shows in the list's view.
    bool inView(qint64 seq) const {
        const auto index = list()->indexOfSeq(seq);
        return index && list()->entryRect(*index).intersects(QRectF(list()->viewport()->rect()));
    }
    const ListEntry* entryOf(qint64 seq) const {
        const auto index = list()->indexOfSeq(seq);
        return index ? &list()->entries()[*index] : nullptr;
    }

    // Back to the newest messages, at rest, before the next record comes.
    void toNewest() {
        list()->setOffset(0);
        runFor(50);
    }

    // Stores a message as the server would, without pushing it; returns its seq. On the server's thread.
    static qint64 store(fake::FakeServer& s, const QString& kind, const QString& body,
                        const QJsonObject& extra) {
        QList<QJsonObject>& stored = s.data().messages[kRoom];
        QJsonObject m = extra;
        const qint64 seq = stored.last().value("seq").toInteger() + 1;
        m.insert("conversation_id", kRoom);
        m.insert("seq", seq);
        m.insert("id", s.data().newId(QStringLiteral("m")));
        m.insert("sender_id", kCarol);
        m.insert("sender_name", "Carol Choi");
        m.insert("kind", kind);
        m.insert("body", body);
        m.insert("created_at", fake::FakeServer::nowText());
        stored.append(m);
        return seq;
    }
    // The server keeps no megabytes of records once they were sent: the stored one becomes a plain text.
    void forget(qint64 seq) {
        server.call([&] {
            if (QJsonObject* m = server.server().data().message(kRoom, seq))
                *m = QJsonObject{{"conversation_id", kRoom},
                                 {"seq", seq},
                                 {"id", m->value("id")},
                                 {"sender_id", kCarol},
                                 {"sender_name", "Carol Choi"},
                                 {"kind", "text"},
                                 {"body", "gone"},
                                 {"created_at", m->value("created_at")}};
        });
    }

    // The newest page of stored messages as the server answers it, the next request for it answered so.
    QByteArray pageOfStored(fake::FakeServer& s) {
        const QList<QJsonObject>& stored = s.data().messages.value(kRoom);
        QJsonArray messages;
        for (qsizetype i = std::max<qsizetype>(0, stored.size() - kPageSize); i < stored.size(); ++i)
            messages.append(s.messageFor(stored[i], kAlice));
        return QJsonDocument(QJsonObject{{"messages", messages},
                                         {"has_more", stored.size() > kPageSize},
                                         {"first_seq", 1}})
            .toJson(QJsonDocument::Compact);
    }

    // Closes the conversation and opens it again on this page, timing from the opening until the message
    // after the record is painted in view.
    double openOnPage(const QByteArray& page, qint64 record, qint64 after, const QString& what) {
        server.call([&] {
            server.server().answerNext("GET", kMessagesPath,
                                       fake::HttpResponse::text(200, page, "application/json"));
        });
        screen.reset();
        runFor(50);
        StallWatch watch;
        open();
        PaintSeen painted(list()->viewport(), [&] { return inView(after); });
        runUntil(QStringLiteral("the message after ") + what, [&] { return painted.seen; });
        const double stall = watch.longestMs();
        if (!entryOf(record))
            fail(what + QStringLiteral(" is not in the list"));
        return stall;
    }

    ServerThread server;
    ApiClient api{createHttpClient()};
    class State : public AppState {
    public:
        using AppState::AppState;
        using AppState::connectLink;
    } state{api, std::make_shared<MemorySecureStore>()};
    std::unique_ptr<ChatScreen> screen;
};

Session* session = nullptr;

void setStall(benchmark::State& bench, double ms) {
    bench.SetIterationTime(ms / 1e3);
    bench.counters["slowest_event_ms"] = application()->slowestMs();
    bench.SetLabel(application()->summary());
}

// ---- Pushed while the conversation is open

void BM_Pushed(benchmark::State& bench, int which) {
    Session& s = *session;
    const Hostile& h = hostileRecords()[which];
    for (auto _ : bench) {
        s.toNewest();
        qint64 seq = 0;
        QString frame;
        s.server.call([&] {
            fake::FakeServer& server = s.server.server();
            seq = Session::store(server, h.kind, h.body, h.extra);
            const QJsonObject data = server.messageFor(*server.data().message(kRoom, seq), kAlice);
            frame = QString::fromUtf8(QJsonDocument(QJsonObject{{"type", "message.new"}, {"data", data}})
                                          .toJson(QJsonDocument::Compact));
        });
        const qint64 after = seq + 1;
        StallWatch watch;
        PaintSeen painted(s.list()->viewport(), [&] { return s.inView(after); });
        const QString text = afterText(h.id);
        s.server.post([&server = s.server, frame, text] {
            server.server().pushText(kAlice, frame);
            server.server().addMessage(kRoom, kCarol, QStringLiteral("text"), text);
        });
        runUntil(QStringLiteral("the message after the pushed ") + h.id, [&] { return painted.seen; });
        setStall(bench, watch.longestMs());
        const ListEntry* next = s.entryOf(after);
        if (!s.entryOf(seq) || !next || next->layout->message.body != text)
            fail(QStringLiteral("the pushed %1 or the message after it is not in the list").arg(h.id));
        s.forget(seq);
    }
}

// ---- In the page the conversation opens with

void BM_Paged(benchmark::State& bench, int which) {
    Session& s = *session;
    const Hostile& h = hostileRecords()[which];
    for (auto _ : bench) {
        qint64 seq = 0;
        QByteArray page;
        s.server.call([&] {
            fake::FakeServer& server = s.server.server();
            seq = Session::store(server, h.kind, h.body, h.extra);
            Session::store(server, QStringLiteral("text"), afterText(h.id), {});
            page = s.pageOfStored(server);
        });
        setStall(bench, s.openOnPage(page, seq, seq + 1, QStringLiteral("the paged ") + h.id));
        s.forget(seq);
    }
}

void BM_PageWithMalformedUtf8(benchmark::State& bench) {
    Session& s = *session;
    // A megabyte in which every few characters are bytes that are no UTF-8.
    QByteArray malformed;
    while (malformed.size() < (1 << 20))
        malformed += QByteArray("ab\xff\xfe"
                                "cd \xc3 \xe2\x82 ef\x80");
    for (auto _ : bench) {
        qint64 seq = 0;
        QByteArray page;
        s.server.call([&] {
            fake::FakeServer& server = s.server.server();
            seq = Session::store(server, QStringLiteral("text"), QStringLiteral("@@malformed@@"), {});
            Session::store(server, QStringLiteral("text"), afterText("malformed"), {});
            page = s.pageOfStored(server);
        });
        page.replace("@@malformed@@", malformed);
        setStall(bench, s.openOnPage(page, seq, seq + 1, QStringLiteral("the page with malformed UTF-8")));
        s.forget(seq);
    }
}

// ---- Twenty stickers whose pictures are 5,600 pixels square, the list walked over them

void BM_OversizedStickers(benchmark::State& bench) {
    Session& s = *session;
    const QByteArray huge = pngBytes(5600);
    int round = 0;
    for (auto _ : bench) {
        s.toNewest();
        ++round;
        QStringList ids;
        for (int i = 0; i < 20; ++i)
            ids.append(QStringLiteral("huge%1-%2").arg(round).arg(i));
        qint64 first = 0;
        s.server.call([&] {
            for (const QString& id : ids)
                s.server.server().data().stickerImages.insert(id, huge);
            first = s.server.server().data().messages.value(kRoom).last().value("seq").toInteger() + 1;
        });
        const qint64 after = first + ids.size();
        const auto settled = [&](qint64 seq) {
            const ListEntry* e = s.entryOf(seq);
            return e && (e->pictureState == PictureState::loaded || e->pictureState == PictureState::failed);
        };
        StallWatch watch;
        {
            PaintSeen painted(s.list()->viewport(), [&] { return s.inView(after); });
            s.server.post([&server = s.server, ids] {
                for (const QString& id : ids)
                    server.server().addMessage(kRoom, kCarol, QStringLiteral("sticker"),
                                               QStringLiteral("x/") + id);
                server.server().addMessage(kRoom, kCarol, QStringLiteral("text"), afterText("stickers"));
            });
            runUntil(QStringLiteral("the message after the stickers"), [&] { return painted.seen; });
        }
        // The list loads the pictures of the entries it paints: the reader scrolls back over all of them.
        for (qint64 seq = first; seq < after; ++seq) {
            const auto index = s.list()->indexOfSeq(seq);
            if (!index)
                fail(QStringLiteral("sticker %1 is not in the list").arg(seq));
            s.list()->scrollToIndex(*index, 0.5);
            runUntil(QStringLiteral("the picture of sticker %1").arg(seq), [&] { return settled(seq); });
        }
        s.list()->setOffset(0);
        PaintSeen back(s.list()->viewport(), [&] { return s.inView(after); });
        runUntil(QStringLiteral("the message after the stickers, again"), [&] { return back.seen; });
        setStall(bench, watch.longestMs());
        for (qint64 seq = first; seq < after; ++seq) {
            if (s.entryOf(seq)->pictureState != PictureState::failed)
                fail(QStringLiteral("an oversized sticker picture was decoded"));
        }
        s.server.call([&] {
            for (const QString& id : ids)
                s.server.server().data().stickerImages.remove(id);
        });
    }
}

// ---- A translation of 1 MB of the newest message shown

void BM_HugeTranslation(benchmark::State& bench) {
    Session& s = *session;
    const QString megabyte(1 << 20, u'y');
    for (auto _ : bench) {
        s.toNewest();
        qint64 shown = 0;
        QString frame;
        const QString language = L10n::language();
        s.server.call([&] {
            fake::FakeServer& server = s.server.server();
            shown = server.data().messages.value(kRoom).last().value("seq").toInteger();
            frame =
                QString::fromUtf8(QJsonDocument(QJsonObject{{"type", "message.translated"},
                                                            {"data", QJsonObject{{"conversation_id", kRoom},
                                                                                 {"seq", shown},
                                                                                 {"lang", language},
                                                                                 {"text", megabyte}}}})
                                      .toJson(QJsonDocument::Compact));
        });
        if (!s.inView(shown))
            fail(QStringLiteral("the message to be translated is not in view"));
        const qint64 after = shown + 1;
        StallWatch watch;
        PaintSeen painted(s.list()->viewport(), [&] {
            const ListEntry* e = s.entryOf(shown);
            return e && e->layout->message.translation && s.inView(after);
        });
        s.server.post([&server = s.server, frame] {
            server.server().pushText(kAlice, frame);
            server.server().addMessage(kRoom, kCarol, QStringLiteral("text"), afterText("translation"));
        });
        runUntil(QStringLiteral("the translation and the message after it"), [&] { return painted.seen; });
        setStall(bench, watch.longestMs());
    }
}

// ---- A screen reader's questions about the bad entry

void BM_ScreenReaderQuestion(benchmark::State& bench, int which) {
    Session& s = *session;
    const Hostile& h = hostileRecords()[which];
    std::vector<double> questions;
    for (auto _ : bench) {
        s.toNewest();
        qint64 seq = 0;
        s.server.call([&] {
            fake::FakeServer& server = s.server.server();
            seq = Session::store(server, h.kind, h.body, h.extra);
            server.pushFrame(kAlice, QStringLiteral("message.new"),
                             server.messageFor(*server.data().message(kRoom, seq), kAlice));
        });
        runUntil(QStringLiteral("the pushed ") + h.id, [&] { return s.entryOf(seq) != nullptr; });
        const qsizetype index = *s.list()->indexOfSeq(seq);
        s.list()->scrollToIndex(index, 0.5);
        PaintSeen painted(s.list()->viewport(), [&] { return s.inView(seq); });
        runUntil(QStringLiteral("the pushed ") + h.id + QStringLiteral(" in view"),
                 [&] { return painted.seen; });
        runFor(20);
        // The questions, each timed on its own, the first of each kind asked of the entry as it came.
        double slowest = 0;
        QElapsedTimer timer;
        auto ask = [&](auto question) {
            timer.start();
            auto answer = question();
            slowest = std::max(slowest, double(timer.nsecsElapsed()) / 1e6);
            return answer;
        };
        QAccessibleInterface* area =
            ask([&] { return QAccessible::queryAccessibleInterface(s.list()->viewport()); });
        if (!area)
            fail(QStringLiteral("the list has no accessible interface"));
        const QRect wanted =
            s.list()->entryRect(index).toAlignedRect().intersected(s.list()->viewport()->rect());
        const QRect wantedGlobal(s.list()->viewport()->mapToGlobal(wanted.topLeft()), wanted.size());
        QAccessibleInterface* item = nullptr;
        const int children = ask([&] { return area->childCount(); });
        for (int i = 0; i < children && !item; ++i) {
            QAccessibleInterface* child = ask([&] { return area->child(i); });
            if (child && ask([&] { return child->rect(); }) == wantedGlobal)
                item = child;
        }
        if (!item)
            fail(QStringLiteral("the entry of the %1 has no accessible item").arg(h.id));
        const QString name = ask([&] { return item->text(QAccessible::Name); });
        ask([&] { return item->text(QAccessible::Description); });
        ask([&] { return item->role(); });
        ask([&] { return item->state(); });
        const int actions = ask([&] { return item->childCount(); });
        for (int i = 0; i < actions; ++i) {
            QAccessibleInterface* action = ask([&] { return item->child(i); });
            if (action) {
                ask([&] { return action->text(QAccessible::Name); });
                ask([&] { return action->state(); });
                ask([&] { return action->rect(); });
            }
        }
        if (QAccessibleActionInterface* a = item->actionInterface())
            ask([&] { return a->actionNames(); });
        if (name.isEmpty())
            fail(QStringLiteral("the entry of the %1 has no name").arg(h.id));
        setStall(bench, slowest);
        s.forget(seq);
    }
}

benchmark::internal::Benchmark* measured(benchmark::internal::Benchmark* b) {
    return b->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1)
        ->ComputeStatistics(
            "max", [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); });
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    TimedApplication app(argc, argv);
    applyTheme(buildTheme(Brightness::light, QString()));
    for (int i = 0; i < hostileRecords().size(); ++i) {
        const std::string id = hostileRecords()[i].id;
        measured(benchmark::RegisterBenchmark(("BM_Pushed/" + id).c_str(), BM_Pushed, i));
        measured(benchmark::RegisterBenchmark(("BM_Paged/" + id).c_str(), BM_Paged, i));
    }
    measured(benchmark::RegisterBenchmark("BM_Paged/malformed_utf8", BM_PageWithMalformedUtf8));
    measured(benchmark::RegisterBenchmark("BM_Pushed/stickers_5600px", BM_OversizedStickers));
    measured(benchmark::RegisterBenchmark("BM_Pushed/translation_1mb", BM_HugeTranslation));
    for (int i = 0; i < hostileRecords().size(); ++i) {
        const std::string id = hostileRecords()[i].id;
        measured(benchmark::RegisterBenchmark(("BM_ScreenReaderQuestion/" + id).c_str(),
                                              BM_ScreenReaderQuestion, i));
    }
    auto held = std::make_unique<Session>();
    session = held.get();
    const int status = bench::runBenchmarks(argc, argv);
    session = nullptr;
    held.reset();
    return status;
}
