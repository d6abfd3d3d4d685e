#pragma once

// Saving a shared file into the download folder, from the conversation, the media window and the picture
// viewer alike, and the notice that tells where it went.

#include "models.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <chrono>

class QWidget;

namespace velmora {

class AppState;

// The notice after a file was saved, in the window of `context`: the name and where it went, with an
// action that shows the file in its folder (none without a path); shown for kSavedShownFor.
inline constexpr std::chrono::milliseconds kSavedShownFor{5000};
void savedSnackBar(QWidget* context, const QString& name, const QString& path);

// Saves a shared file into the download folder, with its notices at the bottom of the window of `context`.
// One save per file id runs at a time in the process, whoever starts it: another call for an id that is
// being saved does nothing.
QCoro::Task<> saveSharedFile(QWidget* context, AppState& state, FileInfo file);
// Whether a save of the file id is running.
bool isSavingFile(const QString& fileId);

} // namespace velmora
