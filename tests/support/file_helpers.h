#pragma once

// Small file helpers shared by the tests that look at what lands on disk.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace velmora::test {

inline void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    ASSERT_EQ(f.write(bytes), bytes.size()) << path.toStdString();
}

// The file's bytes, or "<missing>" when it cannot be read, so a comparison names what went wrong.
inline QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Every entry of a folder, hidden ones included, sorted by name.
inline QStringList folderEntries(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

// Bytes without short repeats, so a chunk lost, doubled or moved shows in a comparison.
inline QByteArray patternBytes(qsizetype size) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + i / 251) & 0xff);
    return bytes;
}

// Stands in for a window process: a script that writes its process id and its arguments beside itself and
// keeps whatever arrives on its standard input until that input ends. Point setWindowProgram() at path().
class RecordingWindowProgram {
public:
    RecordingWindowProgram() {
        writeFile(path(), "#!/bin/sh\necho $$ >\"$0.pid\"\nprintf '%s\\n' \"$@\" >\"$0.args\"\n"
                          "exec cat >\"$0.in\"\n");
        QFile::setPermissions(path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    QString path() const { return folder_.path() + QStringLiteral("/window"); }
    // 0 until the process has started.
    qint64 pid() const { return readFile(path() + QStringLiteral(".pid")).trimmed().toLongLong(); }
    QStringList arguments() const {
        const QByteArray text = readFile(path() + QStringLiteral(".args"));
        return text == "<missing>" ? QStringList() : QString::fromUtf8(text).split(u'\n', Qt::SkipEmptyParts);
    }
    QByteArray input() const { return readFile(path() + QStringLiteral(".in")); }
    // Whether the process runs (one that has ended and is not yet reaped counts as ended).
    bool running() const {
        const qint64 id = pid();
        if (id <= 0)
            return false;
        const QByteArray stat = readFile(QStringLiteral("/proc/%1/stat").arg(id));
        const qsizetype close = stat.lastIndexOf(')');
        return close > 0 && stat.size() > close + 2 && stat.at(close + 2) != 'Z';
    }

private:
    QTemporaryDir folder_;
};

} // namespace velmora::test
