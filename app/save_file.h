#pragma once

// Saving bytes that are already in memory through the save dialog.

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

namespace velmora {

// Shows the save dialog titled "fileSave" with the suggested name (reduced to a safe base name) and writes
// the bytes to the chosen path, replacing a file there only once all of them are on disk. true when saved,
// false when the user cancelled; a failure to write throws FileSaveException.
QCoro::Task<bool> saveDownloadedFile(QString suggestedName, QByteArray bytes);

} // namespace velmora
