#pragma once

// The lines that travel between the main process and its window processes over their standard streams,
// and the plumbing for starting a window process and for reading and writing those streams.
//
// Main -> conversation or media window: "focus", "theme:<mode>", "look". Conversation or media window ->
// main: "active". Opener -> picture window: "show:<payload>". Picture window -> opener: "forward". Each line
// ends with a line feed.

#include "app_state.h"

#include <QByteArray>
#include <QObject>
#include <QPointF>
#include <QString>
#include <QStringDecoder>
#include <QStringList>

#include <optional>

class QProcess;
class QWidget;
class QSocketNotifier;

namespace velmora {

namespace pipe_lines {
inline const QByteArray focus = QByteArrayLiteral("focus\n");
inline const QByteArray look = QByteArrayLiteral("look\n");
inline const QByteArray active = QByteArrayLiteral("active\n");
inline const QByteArray forward = QByteArrayLiteral("forward\n");
QByteArray theme(ThemeMode mode);
QByteArray show(const QString& payload);
} // namespace pipe_lines

// What one chunk from the main process asks of a conversation or media window. The main process's lines are
// not split: one chunk may carry several of them, and each is acted on once.
struct WindowCommands {
    bool focus = false;
    std::optional<ThemeMode> theme; // the first "theme:" word, when it names a mode
    bool look = false;
    bool operator==(const WindowCommands&) const = default;
};
WindowCommands readWindowCommands(const QString& chunk);

// Whether a line from a picture window asks its opener to forward the picture.
bool isForwardLine(const QString& line);

// Splits a byte stream into UTF-8 lines as chunks arrive; a line cut between two chunks comes out whole
// with the second. Malformed UTF-8 is replaced, never fatal.
class LineSplitter {
public:
    QStringList feed(const QByteArray& bytes);

private:
    QByteArray pending_;
};

// The table key of a conversation window (the conversation id) or a media window ("--media=" and the id).
QString chatWindowKey(const QString& conversationId, bool media);
// The start arguments of a conversation or media window; "--at=x,y" rounded to whole numbers when a place
// is known.
QStringList chatWindowArguments(const QString& conversationId, bool media, std::optional<QPointF> at);

// The executable that window processes are started from: the running program unless set (tests start the
// real tessaly from their own process). An empty path gives the running program back.
QString windowProgram();
void setWindowProgram(const QString& path);

// A window process with its standard input and output piped and its standard error discarded, not yet
// started and without a parent: whoever keeps it decides whether it outlives its opener (a QProcess that is
// destroyed kills its child).
QProcess* newWindowProcess(const QStringList& arguments);

// The reading end of a window process: standard input (or any descriptor a test gives), in chunks as they
// arrive. End of input and read errors stop the reading; the end of input is announced once.
class PipeReader : public QObject {
    Q_OBJECT
public:
    explicit PipeReader(int fd = 0, QObject* parent = nullptr);
    ~PipeReader() override;
    bool reading() const;
    // Whether the descriptor is a pipe or a socket, which ends when the process at its other end goes.
    bool fromPipe() const;

signals:
    void chunk(const QByteArray& bytes);
    // The writer closed its end, or the process at the other end has gone.
    void ended();

private:
    void readAvailable();
    int fd_;
    QSocketNotifier* notifier_ = nullptr;
};

// Decodes chunks of UTF-8 across chunk borders (a character cut in two arrives whole with the second).
class ChunkDecoder {
public:
    QString decode(const QByteArray& bytes) { return decoder_(bytes); }

private:
    QStringDecoder decoder_{QStringConverter::Utf8};
};

// A window process lives no longer than its opener: when the pipe from the opener ends, the process's window
// closes as when the user closes it and the process exits. Input that is no pipe (a window started by hand)
// is left alone.
void endWithOpener(PipeReader& input);

// Shows the window, restores it when minimised, raises it and gives it the focus ("focus", a new picture,
// a forward from the picture window).
void bringWindowToFront(QWidget* window);

// Writes one pipe line to the process's standard output; a closed pipe (the opener has gone) is ignored.
void writeOutputLine(const QByteArray& line);

} // namespace velmora
