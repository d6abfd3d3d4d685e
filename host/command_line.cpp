/*
 * Turns the raw argument vector into the forms the start-up code tests: a decoded list, and one
 * joined byte string that is searched for role prefixes without decoding.
 */
#include "command_line.h"

#include <QStringDecoder>

namespace velmora::host {

namespace {

QString strictUtf8(const char* bytes) {
    // Stateless makes a sequence cut off at the end count as an error. The conversion to QString
    // runs the decoder, so hasError() means something only after it.
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    QString text = decoder(QByteArrayView(bytes));
    return decoder.hasError() ? QString() : text;
}

} // namespace

QStringList commandLineArgumentsUtf8(int argc, const char* const* argv) {
    QStringList out;
    for (int i = 1; i < argc; ++i)
        out.append(argv[i] ? strictUtf8(argv[i]) : QString());
    // Bad or null arguments keep their place: argv[2] is always item 1.
    return out;
}

QByteArray wholeCommandLine(int argc, const char* const* argv) {
    QByteArray line;
    for (int i = 0; i < argc; ++i) {
        if (i > 0)
            line.append(' ');
        if (argv[i])
            line.append(argv[i]);
    }
    return line;
}

bool hasRoleSubstring(const QByteArray& commandLine) {
    for (const char* role : {"--chat=", "--remote=", "--media=", "--picture="}) {
        if (commandLine.contains(role))
            return true;
    }
    return false;
}

QString firstWindowTitle(bool isRoleProcess) {
    return isRoleProcess ? QStringLiteral("Velmora - chat") : QStringLiteral("Velmora");
}

} // namespace velmora::host
