// The pictures of people and conversations as painted rows show them, fetched through the session state
// from the server: every picture arrives whole, in the view that asked and in the next view that shows it
// from the state's cache, and the cache keeps the bytes the server sent as new versions come.

#include "state_fixture.h"

#include "app_theme.h"
#include "models_people.h"
#include "picture_bytes.h"
#include "screens/avatar_pictures.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QSignalSpy>

namespace velmora {
namespace {

using test::kAdmin;
using test::kAlice;
using test::kBob;
using test::kCarol;

constexpr int kSide = 64;
const QString kGroup = QStringLiteral("r1"); // Engineering: admin, alice, carol

// An ordinary picture of kSide pixels square, as noise of its own per seed: its PNG runs to several
// kilobytes, and a changed byte anywhere in it fails its checksum.
QImage noisePicture(quint32 seed) {
    QImage image(kSide, kSide, QImage::Format_ARGB32);
    QRandomGenerator random(seed);
    for (int y = 0; y < kSide; ++y) {
        for (int x = 0; x < kSide; ++x)
            image.setPixel(x, y, 0xFF000000u | (random.generate() & 0xFFFFFFu));
    }
    return image;
}

// A row's avatar as a view paints it.
struct Row {
    QString id; // person or conversation
    QString name;
    qint64 version;
    bool group;
};

class AvatarPicturesTest : public test::StateFixture {
protected:
    void SetUp() override {
        StateFixture::SetUp();
        api.token = server.issueToken(kAlice.id); // a session on the server: the pictures need no more
    }

    // Serves a new picture for a row and returns it as painted rows should show it.
    QImage serve(const Row& row, quint32 seed) {
        const QImage picture = noisePicture(seed);
        const QByteArray bytes = test::pngBytes(picture);
        (row.group ? server.data().roomAvatars : server.data().userAvatars).insert(row.id, bytes);
        served_[cacheKey(row)] = bytes;
        return picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    }

    static QString cacheKey(const Row& row) { return row.group ? row.id : QStringLiteral("user:") + row.id; }

    // The avatar as `view` paints it now, at the picture's own size.
    QImage paint(AvatarPictures& view, const Row& row) const {
        QImage canvas = test::blankPicture({kSide, kSide}, 1, Qt::white);
        QPainter painter(&canvas);
        if (row.group) {
            ConversationSummary c;
            c.id = row.id;
            c.kind = QStringLiteral("group");
            c.title = row.name;
            c.avatarVersion = row.version;
            view.paintRoom(painter, {0, 0}, kSide, c, theme_);
        } else {
            view.paintPerson(painter, {0, 0}, kSide, row.id, row.name, row.version, theme_);
        }
        return canvas;
    }

    // The middle of a painted avatar against the middle of its picture: the avatar's shape leaves the
    // middle half whole. 0 when the picture arrived as it was sent.
    static int middleDifference(const QImage& painted, const QImage& picture) {
        const QRect middle(kSide / 4, kSide / 4, kSide / 2, kSide / 2);
        return test::worstChannelDifference(painted.copy(middle), picture.copy(middle));
    }

    // Paints the rows in `view` until each shows its picture (a view shows the letter tile until the
    // fetch ends, then repaints); names the rows that never did.
    void expectShown(AvatarPictures& view, const QList<std::pair<Row, QImage>>& rows) {
        const auto shown = [&] {
            for (const auto& [row, picture] : rows) {
                if (middleDifference(paint(view, row), picture) != 0)
                    return false;
            }
            return true;
        };
        if (waitFor(shown))
            return;
        for (const auto& [row, picture] : rows) {
            EXPECT_EQ(middleDifference(paint(view, row), picture), 0)
                << row.id.toStdString() << " version " << row.version << " is not shown as sent";
        }
    }

    // The state's picture cache holds each picture's latest bytes as the server sent them.
    void expectCacheWhole() {
        for (auto it = served_.cbegin(); it != served_.cend(); ++it) {
            ASSERT_TRUE(state->pictureCache.contains(it.key())) << it.key().toStdString();
            EXPECT_TRUE(state->pictureCache.value(it.key()).second == it.value())
                << it.key().toStdString() << " cached bytes differ from those served";
        }
    }

    qsizetype pictureRequests() const {
        qsizetype count = 0;
        for (const Row& row : rows_)
            count += callsTo("GET", row.group ? QStringLiteral("/api/v1/conversations/%1/avatar").arg(row.id)
                                              : QStringLiteral("/api/v1/users/%1/avatar").arg(row.id));
        return count;
    }

    AppTheme theme_ = buildTheme(Brightness::light, QString());
    const QList<Row> rows_ = {{kAdmin.id, QStringLiteral("Admin"), 1, false},
                              {kAlice.id, QStringLiteral("Alice"), 1, false},
                              {kBob.id, QStringLiteral("Bob"), 1, false},
                              {kCarol.id, QStringLiteral("Carol"), 1, false},
                              {kGroup, QStringLiteral("Engineering"), 1, true}};

private:
    QHash<QString, QByteArray> served_; // cache key -> the latest bytes served
};

// Uncached pictures of people and of a group, painted in one view and then shown by a second view from the
// state's cache; then new versions of one person's picture, one after the other, in both views. Each
// arrives whole, and the cache keeps what the server sent.
TEST_F(AvatarPicturesTest, PicturesAndNewVersionsArriveWholeAndStayWholeInTheCache) {
    QList<std::pair<Row, QImage>> shown;
    quint32 seed = 1;
    for (const Row& row : rows_)
        shown.append({row, serve(row, seed++)});

    AvatarPictures first(*state);
    QSignalSpy arrived(&first, &AvatarPictures::changed);
    for (const auto& [row, picture] : shown)
        paint(first, row); // the letter tiles, while every fetch runs at once
    expectShown(first, shown);
    EXPECT_EQ(arrived.count(), rows_.size());
    EXPECT_EQ(pictureRequests(), rows_.size());
    expectCacheWhole();

    // Another list showing the same rows takes the pictures from the state's cache.
    AvatarPictures second(*state);
    expectShown(second, shown);
    EXPECT_EQ(pictureRequests(), rows_.size());
    expectCacheWhole();

    // Bob changes his picture, again and again: each version is fetched once and shown in both lists.
    for (qint64 version = 2; version <= 6; ++version) {
        Row bob = rows_[2];
        bob.version = version;
        const QImage picture = serve(bob, seed++);
        expectShown(first, {{bob, picture}});
        expectShown(second, {{bob, picture}});
        expectCacheWhole();
    }
    EXPECT_EQ(pictureRequests(), rows_.size() + 5);
    // The other rows still show the pictures they had.
    shown.removeAt(2);
    expectShown(first, shown);
    expectShown(second, shown);
    expectCacheWhole();
}

} // namespace
} // namespace velmora
