#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace velmora::host {

// The process's arguments without the program path, in order. An argument that is not valid UTF-8
// arrives as an empty string rather than with replacement characters.
QStringList commandLineArgumentsUtf8(int argc, const char* const* argv);

// The whole command line as one text, program path included, for the substring test below.
QByteArray wholeCommandLine(int argc, const char* const* argv);

// True when the command line holds any role prefix anywhere, even inside another argument's text.
// Only the main window obeys the single-instance rule; "--at=" alone does not make a role.
bool hasRoleSubstring(const QByteArray& commandLine);

QString firstWindowTitle(bool isRoleProcess);

} // namespace velmora::host
