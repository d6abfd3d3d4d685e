#pragma once

// Pictures in a window of their own: the picture payload, the window's size rule, the opener's side (one
// picture window process per opening process, reused for every later picture) and the picture window
// process itself.

#include "models_messages.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QSizeF>
#include <QString>
#include <QWidget>

#include <functional>

namespace velmora {

class AppState;

// One picture to show.
struct ShownPicture {
    FileInfo file;
    QString path; // the local copy of the picture's bytes
    QSizeF size;  // the window's size, title bar included
    bool forward = false;

    // The payload: base64url (with padding) of the UTF-8 JSON object {"file", "path", "w", "h", "forward"}.
    // Throws FormatException for text that is not base64url, bytes that are not UTF-8, JSON that is not an
    // object, or a missing or ill-typed "file", "path", "w" or "h". "forward" counts only when exactly true.
    static ShownPicture decode(const QString& payload);
    QString encode() const;
    bool operator==(const ShownPicture&) const = default;
};

// The window size for an image of `image` pixels on a screen of `screen` logical pixels: 85% of the screen
// at most, never enlarged, room for the 38-pixel title bar, and at least 360 × 260.
QSizeF fitPictureWindow(QSizeF image, QSizeF screen);
// The window size for encoded picture bytes on the first screen; only the image's header is read. Throws
// FormatException for bytes that are not a readable image.
QCoro::Task<QSizeF> pictureWindowSize(QByteArray bytes);

// The local copies of pictures live in a private folder of the user (0700): "velmora-pictures" in the
// runtime folder, else in the cache folder. Created when missing; throws FileSystemException when it
// cannot be made private.
QString pictureFolder();
// The file name of a picture: its id when the id is 1 to 128 of [A-Za-z0-9_-], else the SHA-256 of the id
// in hex, so no id can name a path outside the folder.
QString pictureFileName(const QString& fileId);
// Puts the bytes into the folder under the picture's file name and answers the path. A file that is there
// with exactly these bytes is kept; anything else under the name (other bytes, a link, a folder) is
// replaced, never followed. Throws FileSystemException.
QString storePictureFile(const QString& folder, const QString& fileId, const QByteArray& bytes);
// The bytes of a picture file, without following a link. Throws FileSystemException.
QByteArray readPictureFile(const QString& path);

// Ends this process's picture window at once, as conversation windows end with the session: its picture
// must not stay on the screen over the lock or the sign-in screen. Nothing when there is none.
void endPictureWindow();
// Deletes the local copies of pictures (the folder and everything in it), in the runtime folder and in the
// cache folder that stands in for it; a link is removed, never followed.
void removePictureFiles();

// Shows the picture in this process's picture window, starting one when there is none; the forward action
// runs when the user forwards from the window. false when the picture could not be handed to a window (the
// caller then shows it in its own window).
QCoro::Task<bool> openPictureWindow(FileInfo file, QByteArray bytes, std::function<void()> forward = {});

// The picture shown now in a picture window process.
class PictureHolder : public QObject {
    Q_OBJECT
public:
    explicit PictureHolder(ShownPicture picture, QObject* parent = nullptr)
        : QObject(parent)
        , picture_(std::move(picture)) {}
    const ShownPicture& picture() const { return picture_; }
    void set(ShownPicture picture);

signals:
    void changed();

private:
    ShownPicture picture_;
};

// Reads one picture file once and shows it: black while reading, the "could not be completed" text on
// black when it cannot be read, else the picture viewer with save and, when offered, forward.
class PictureFromFile : public QWidget {
    Q_OBJECT
public:
    enum class Phase { reading, failed, shown };
    PictureFromFile(AppState& state, ShownPicture picture, QWidget* parent = nullptr);
    const ShownPicture& picture() const { return picture_; }
    Phase phase() const { return phase_; }
    // How many times the file was read (once per view).
    int reads() const { return reads_; }
    QWidget* viewer() const { return viewer_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void read();
    QCoro::Task<> save();

    AppState& state_;
    ShownPicture picture_;
    Phase phase_ = Phase::reading;
    int reads_ = 0;
    QByteArray bytes_; // read once, kept while the view lives
    QPointer<QWidget> viewer_;
};

// The application view of a picture window: the look, the title bar in its standalone form, and the picture
// of the holder. A picture with the same path keeps its view; another path gets a new one. Escape closes the
// window.
class PictureWindowApp : public QWidget {
    Q_OBJECT
public:
    PictureWindowApp(AppState& state, PictureHolder& holder, QWidget* parent = nullptr);
    PictureFromFile* page() const { return page_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void follow();
    AppState& state_;
    PictureHolder& holder_;
    QWidget* body_ = nullptr;
    QPointer<PictureFromFile> page_;
};

// The picture window role. The first picture comes as the first "show:" line on standard input, so that its
// file's name and path are not on the command line for every local user to read; a payload given as the
// argument is shown at once instead. A first payload that cannot be decoded ends the start-up with its
// failure (thrown for the argument; logged as uncaught and status 1 for the line).
QCoro::Task<> runPictureWindow(QString payload);

} // namespace velmora
