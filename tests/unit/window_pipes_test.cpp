// The lines between the main process and its window processes, read the way each side reads them.
#include "window_pipes.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryFile>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace velmora;

// Pins down the text protocol between the main process and its window processes, from both ends.
// The first tests compare exact strings: the lines written, the commands read from a chunk, the
// lines split out of raw bytes, and the arguments and key of a conversation window. The later ones
// use real child processes and file descriptors. The program started for windows is shared by the
// whole test process, so a test that changes it puts back test::kWindowProgram, which the last
// test expects to find.
TEST(WindowPipes, LinesWrittenToChildren) {
    EXPECT_EQ(pipe_lines::focus, "focus\n");
    EXPECT_EQ(pipe_lines::look, "look\n");
    EXPECT_EQ(pipe_lines::active, "active\n");
    EXPECT_EQ(pipe_lines::forward, "forward\n");
    EXPECT_EQ(pipe_lines::theme(ThemeMode::system), "theme:system\n");
    EXPECT_EQ(pipe_lines::theme(ThemeMode::light), "theme:light\n");
    EXPECT_EQ(pipe_lines::theme(ThemeMode::dark), "theme:dark\n");
    EXPECT_EQ(pipe_lines::show(QStringLiteral("eyJ9")), "show:eyJ9\n");
}

TEST(WindowPipes, ChunksFromTheMainProcessTable) {
    struct Case {
        const char* chunk;
        WindowCommands expected;
    };
    // The expected values stand in the order focus, theme, look. A chunk with no usable line gives
    // the default value, written {}.
    const Case cases[] = {
        {"", {}},
        {"focus\n", {true, std::nullopt, false}},
        {"look\n", {false, std::nullopt, true}},
        {"theme:dark\n", {false, ThemeMode::dark, false}},
        {"theme:light\n", {false, ThemeMode::light, false}},
        {"theme:system\n", {false, ThemeMode::system, false}},
        {"focus\nlook\n", {true, std::nullopt, true}}, // one chunk, two lines: both act
        {"theme:dark\nfocus\nlook\n", {true, ThemeMode::dark, true}},
        {"theme:light\ntheme:dark\n", {false, ThemeMode::light, false}}, // the first theme counts
        {"theme:blue\n", {}},                                            // not a mode: nothing
        {"theme:darkness\n", {}},                                        // the whole word must be the mode
        {"theme:blue\ntheme:dark\n", {}},                                // only the first match is looked at
        {"theme:\n", {}},
        {"theme:dark", {false, ThemeMode::dark, false}}, // a line cut before its end still counts
        {"THEME:dark\n", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(readWindowCommands(QString::fromUtf8(c.chunk)), c.expected) << c.chunk;
}

TEST(WindowPipes, LinesFromAPictureWindowOrItsOpenerTable) {
    struct Case {
        QList<QByteArray> chunks;
        QStringList lines;
    };
    // Expected lines come without their newline. The bytes ED 95 9C are one character in UTF-8, so
    // the row that cuts after 95 yields a whole character only if the first two bytes are kept for
    // the next chunk.
    const QList<Case> cases = {
        {{"forward\n"}, {"forward"}},
        {{"show:a\nsh", "ow:b\n"}, {"show:a", "show:b"}},
        {{"forw", "ard", "\n"}, {"forward"}},
        {{"forward"}, {}}, // not ended: not a line yet
        {{"\n\n"}, {"", ""}},
        {{"\xed\x95", "\x9c\n"}, {QStringLiteral("한")}}, // a character cut between chunks
        {{"a\xff\n"}, {QStringLiteral("a\uFFFD")}},       // malformed bytes are replaced
    };
    for (const Case& c : cases) {
        // Each row needs a new splitter, because an unfinished tail stays in it between calls. For
        // "show:a\nsh" then "ow:b\n", the first feed returns "show:a" and keeps "sh", and the
        // second returns "show:b". With a shared splitter, the unended "forward" would run into
        // the next row.
        LineSplitter splitter;
        QStringList lines;
        for (const QByteArray& chunk : c.chunks)
            lines += splitter.feed(chunk);
        EXPECT_EQ(lines, c.lines) << c.chunks.join('|').toStdString();
    }
    // Whitespace around the word is ignored, including a carriage return, but the rest must equal
    // "forward" exactly, case included.
    struct Forward {
        const char* line;
        bool forward;
    } forwards[] = {{"forward", true}, {" forward \r", true}, {"forwarded", false},
                    {"", false},       {"Forward", false},    {"show:forward", false}};
    for (const auto& f : forwards)
        EXPECT_EQ(isForwardLine(QString::fromUtf8(f.line)), f.forward) << f.line;
}

TEST(WindowPipes, ChunkDecoderJoinsACharacterCutInTwo) {
    ChunkDecoder decoder;
    // The last two bytes only begin a three-byte character, so they are held back instead of
    // turning into replacement characters. The single byte of the next call completes it.
    EXPECT_EQ(decoder.decode("theme:da\xed\x95"), QStringLiteral("theme:da"));
    EXPECT_EQ(decoder.decode("\x9c"), QStringLiteral("한"));
}

TEST(WindowPipes, ChatWindowArgumentsTable) {
    struct Case {
        QString id;
        bool media;
        std::optional<QPointF> at;
        QStringList arguments;
        QString key;
    };
    // Positions are rounded to whole pixels: -427.6 becomes -428, 99.5 becomes 100, and -0.4
    // becomes 0 with no minus sign. The key leaves the position out, and differs between chat and
    // media so that both windows of one conversation can be told apart.
    const QList<Case> cases = {
        {"r1", false, std::nullopt, {"--chat=r1"}, "r1"},
        {"r1", true, std::nullopt, {"--media=r1"}, "--media=r1"},
        {"r1", false, QPointF(1108, 100), {"--chat=r1", "--at=1108,100"}, "r1"},
        {"r1", true, QPointF(-427.6, 99.5), {"--media=r1", "--at=-428,100"}, "--media=r1"},
        {"r1", false, QPointF(1108.4, -0.4), {"--chat=r1", "--at=1108,0"}, "r1"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(chatWindowArguments(c.id, c.media, c.at), c.arguments)
            << c.arguments.join(' ').toStdString();
        EXPECT_EQ(chatWindowKey(c.id, c.media), c.key);
    }
}

TEST(WindowPipes, WindowProcessesStartTheInjectedProgramWithStandardErrorDiscarded) {
    setWindowProgram(QStringLiteral("/bin/sh"));
    // The process takes its program when it is made, so it still runs the shell although the
    // setting changes before start() below. The script writes to both outputs, then waits for one
    // line and echoes it.
    std::unique_ptr<QProcess> process(
        newWindowProcess({"-c", "echo out; echo err >&2; read line; echo $line"}));
    // An empty program means the running application's own file.
    setWindowProgram({});
    EXPECT_EQ(windowProgram(), QCoreApplication::applicationFilePath());
    setWindowProgram(test::kWindowProgram);
    // Without a parent, the unique_ptr is the only owner.
    EXPECT_EQ(process->parent(), nullptr);
    process->start(QIODevice::ReadWrite);
    ASSERT_TRUE(process->waitForStarted(5000));
    // The script blocks in read until this line arrives; without it the wait for the end would
    // time out.
    process->write("focus\n");
    ASSERT_TRUE(process->waitForFinished(5000));
    EXPECT_EQ(process->readAllStandardOutput(), "out\nfocus\n");
    EXPECT_EQ(process->readAllStandardError(), ""); // goes nowhere
}

TEST(WindowPipes, PipeReaderDeliversChunksAndStopsAtTheEndOfInput) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    PipeReader reader(fds[0]);
    ASSERT_TRUE(reader.reading());
    QByteArray got;
    int ends = 0;
    // Chunks are joined before comparing, since a pipe keeps no boundaries between writes and the
    // bytes may come in several signals.
    QObject::connect(&reader, &PipeReader::chunk, [&](const QByteArray& bytes) { got += bytes; });
    QObject::connect(&reader, &PipeReader::ended, [&] { ++ends; });
    ASSERT_EQ(::write(fds[1], "focus\nlook\n", 11), 11);
    EXPECT_TRUE(test::runUntil([&] { return got == "focus\nlook\n"; }, 3000));
    // An open pipe with nothing left to read is not the end of input; that comes only when the
    // write end is closed.
    EXPECT_EQ(ends, 0);
    ASSERT_EQ(::write(fds[1], "theme:dark\n", 11), 11);
    ::close(fds[1]); // the main process has gone, with a last line on its way
    // Bytes written before the close stay in the pipe, so the last line must be delivered before
    // reading stops. The end is then reported once.
    EXPECT_TRUE(test::runUntil([&] { return !reader.reading(); }, 3000));
    EXPECT_EQ(got, "focus\nlook\ntheme:dark\n");
    EXPECT_EQ(ends, 1);
    ::close(fds[0]);
}

TEST(WindowPipes, OnlyAPipeOrASocketCountsAsTheOpenersPipe) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    int sockets[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
    const int null = ::open("/dev/null", O_RDONLY);
    QTemporaryFile file;
    ASSERT_TRUE(file.open());
    struct Case {
        const char* what;
        int fd;
        bool pipe;
    };
    // The kind of descriptor decides, not whether it can be read: the null device and the regular
    // file are both open, yet neither counts.
    const Case cases[] = {
        {"pipe", fds[0], true},
        {"socket", sockets[0], true},
        {"/dev/null", null, false},
        {"a file", int(file.handle()), false},
    };
    for (const Case& c : cases) {
        PipeReader reader(c.fd);
        EXPECT_EQ(reader.fromPipe(), c.pipe) << c.what;
    }
    // The temporary file's descriptor is missing here because QTemporaryFile closes it itself.
    for (int fd : {fds[0], fds[1], sockets[0], sockets[1], null})
        ::close(fd);
}

// A test that taps a picture or opens a conversation window starts a program that does nothing, never a
// copy of the test program.
TEST(WindowPipes, TestsStartWindowProcessesFromAProgramThatDoesNothing) {
    EXPECT_EQ(windowProgram(), test::kWindowProgram);
    EXPECT_NE(windowProgram(), QCoreApplication::applicationFilePath());
    std::unique_ptr<QProcess> process(newWindowProcess({QStringLiteral("--picture=e30")}));
    process->start(QIODevice::ReadWrite);
    ASSERT_TRUE(process->waitForFinished(5000));
    // The exit code means something only after a normal exit, so both are checked.
    EXPECT_EQ(process->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process->exitCode(), 0);
    EXPECT_TRUE(process->readAllStandardOutput().isEmpty());
}
