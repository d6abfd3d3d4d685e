#pragma once

// Stand-ins for the voice messages' recorder and player, in virtual time: the platform devices under
// MicRecorder and FilePlayer, and whole VoiceRecorder and VoicePlayer objects for the screens. Each notes
// what it was asked; a test says what it answers. Installing one of the factories puts the real one back
// when the scope ends.

#include "clock.h"
#include "voice.h"

#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <optional>
#include <stdexcept>

namespace velmora::test {

// The private folders of a test's own (the runtime folder), put back at the end.
class VoiceFolders {
public:
    VoiceFolders()
        : saved_(qgetenv("XDG_RUNTIME_DIR")) {
        QFile::setPermissions(dir_.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(dir_.path()));
    }
    ~VoiceFolders() { qputenv("XDG_RUNTIME_DIR", saved_); }
    QString path() const { return dir_.path(); }

private:
    QByteArray saved_;
    QTemporaryDir dir_;
};

struct FakeRecorderDevice : AudioRecorderDevice {
    struct Log {
        QStringList calls;
        QString startedPath;
    };
    std::shared_ptr<Log> log = std::make_shared<Log>();
    bool permission = true;
    int inputs = 1;
    std::optional<QString> startError;
    // What stop() answers as the path written; the file at the started path gets `recorded` when set.
    bool answersPath = true;
    std::optional<QByteArray> recorded = QByteArray("aac bytes");

    bool hasPermission() override {
        log->calls << QStringLiteral("permission");
        return permission;
    }
    int inputCount() override {
        log->calls << QStringLiteral("inputs");
        return inputs;
    }
    QCoro::Task<> start(QString path, RecordingSettings settings) override {
        log->calls << QStringLiteral("start %1 %2 %3")
                          .arg(settings.bitRate)
                          .arg(settings.sampleRate)
                          .arg(settings.channels);
        log->startedPath = path;
        if (startError)
            throw std::runtime_error(startError->toStdString());
        co_return;
    }
    QCoro::Task<std::optional<QString>> stop() override {
        log->calls << QStringLiteral("stop");
        if (recorded) {
            QFile file(log->startedPath);
            if (file.open(QIODevice::WriteOnly))
                file.write(*recorded);
        }
        co_return answersPath ? std::optional(log->startedPath) : std::nullopt;
    }
    QCoro::Task<> cancel() override {
        log->calls << QStringLiteral("cancel");
        co_return;
    }
};

struct FakePlayerDevice : AudioPlayerDevice {
    struct Log {
        QStringList calls;
        QString source;
    };
    std::shared_ptr<Log> log = std::make_shared<Log>();
    QCoro::Task<> setSource(QString path) override {
        log->calls << QStringLiteral("source");
        log->source = path;
        co_return;
    }
    void play() override { log->calls << QStringLiteral("play"); }
    void pause() override { log->calls << QStringLiteral("pause"); }
    void seek(Micros at) override { log->calls << QStringLiteral("seek %1").arg(at.count()); }
};

// A whole recorder for the screens. `stopDelay`: stop() completes that much virtual time later.
struct FakeVoiceRecorder : VoiceRecorder {
    struct Script {
        std::optional<QString> refusal;    // what start() answers
        std::optional<QString> startError; // start() fails with this
        std::optional<QByteArray> bytes = QByteArray("recorded voice");
        bool stopFails = false;
        Millis startDelay{0};
        Millis stopDelay{0};
        // What happened, across every recorder made.
        int made = 0, started = 0, stopped = 0, cancelled = 0, disposed = 0;
    };
    explicit FakeVoiceRecorder(std::shared_ptr<Script> script)
        : script_(std::move(script)) {
        ++script_->made;
    }
    QCoro::Task<std::optional<QString>> start() override {
        auto script = script_;
        ++script->started;
        if (script->startDelay.count() > 0) {
            QCoro::Task<> sleeping = Scheduler::current().sleep(script->startDelay);
            co_await std::move(sleeping);
        }
        if (script->startError)
            throw std::runtime_error(script->startError->toStdString());
        co_return script->refusal;
    }
    QCoro::Task<std::optional<QByteArray>> stop() override {
        auto script = script_;
        ++script->stopped;
        if (script->stopDelay.count() > 0) {
            QCoro::Task<> sleeping = Scheduler::current().sleep(script->stopDelay);
            co_await std::move(sleeping);
        }
        if (script->stopFails)
            throw std::runtime_error("stop failed");
        co_return script->bytes;
    }
    QCoro::Task<> cancel() override {
        ++script_->cancelled;
        co_return;
    }
    void dispose() override { ++script_->disposed; }

private:
    std::shared_ptr<Script> script_;
};

// A whole player for the bubbles: notes its calls; the test emits its signals.
struct FakeVoicePlayer : VoicePlayer {
    struct Script {
        QStringList calls;
        bool loadFails = false;
        bool playFails = false;
        QList<FakeVoicePlayer*> players; // alive ones
    };
    explicit FakeVoicePlayer(std::shared_ptr<Script> script)
        : script_(std::move(script)) {
        script_->players << this;
    }
    ~FakeVoicePlayer() override { script_->players.removeAll(this); }
    QCoro::Task<> load(QByteArray bytes, QString fileId) override {
        auto script = script_;
        script->calls << QStringLiteral("load %1 %2").arg(fileId, QString::fromUtf8(bytes));
        if (script->loadFails)
            throw std::runtime_error("load failed");
        co_return;
    }
    QCoro::Task<> play() override {
        auto script = script_;
        script->calls << QStringLiteral("play");
        if (script->playFails)
            throw std::runtime_error("play failed");
        emit playing(true);
        co_return;
    }
    QCoro::Task<> pause() override {
        script_->calls << QStringLiteral("pause");
        emit playing(false);
        co_return;
    }
    QCoro::Task<> seek(Micros at) override {
        script_->calls << QStringLiteral("seek %1").arg(at.count());
        co_return;
    }
    void dispose() override { script_->calls << QStringLiteral("dispose"); }

private:
    std::shared_ptr<Script> script_;
};

// Puts a factory in place for the scope.
template <typename Factory> class ScopedFactory {
public:
    ScopedFactory(Factory& factory, Factory replacement)
        : factory_(factory)
        , saved_(std::exchange(factory, std::move(replacement))) {}
    ~ScopedFactory() { factory_ = std::move(saved_); }

private:
    Factory& factory_;
    Factory saved_;
};

} // namespace velmora::test
