/*
 * Checks how avatars are chosen, drawn and loaded, from the functions for tone, letter and tile up
 * to the widgets for people and rooms. The widgets pick a base: a letter tile, a picture fetched
 * under a key of kind, id and version, or the bell. A room can hold a person's avatar, which in
 * turn holds the picture. Fetches end asynchronously, so the tests turn the event loop until
 * fetchesDone() reaches the expected count, and Gate lets them decide when and with what a load
 * ends.
 */
#include "app_state.h"
#include "app_theme.h"
#include "http_client_io.h"
#include "models_people.h"
#include "picture_bytes.h"
#include "secure_store.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QCoro/QCoroSignal>
#include <QImage>
#include <QPainter>

using namespace velmora;
using velmora::test::runUntil;

namespace {

QByteArray png(const QColor& colour) {
    return velmora::test::pngBytes(8, 8, colour);
}

// A load the test finishes by hand.
class Gate : public QObject {
    Q_OBJECT
public:
    // No value stands for a load that found no picture.
    std::optional<QByteArray> result;
    int started = 0;
    void open(std::optional<QByteArray> bytes) {
        // Has to be stored before the signal, since the waiting load resumes on it and then reads
        // the result.
        result = std::move(bytes);
        emit opened();
    }
    PictureAvatar::Load load() {
        return [this]() -> QCoro::Task<std::optional<QByteArray>> {
            ++started;
            // Only a load that has reached this point hears the signal; one emitted earlier is
            // lost. Tests therefore open a gate after its load was started.
            co_await qCoro(this, &Gate::opened);
            co_return result;
        };
    }
signals:
    void opened();
};

class AvatarTest : public ::testing::Test {
protected:
    // Declared before the state that uses it, so it is built first and destroyed last.
    ApiClient api{createHttpClient()};
    AppState state{api, std::make_shared<MemorySecureStore>()};
    void TearDown() override { state.dispose(); }
};

} // namespace

TEST(AvatarTones, ToneIndexFollowsTheUntrimmedName) {
    // The values fit a hash of 31 * h + code unit, taken modulo the 7 tones: "A" is 65, which
    // leaves 2, and "Kim" gives 75439, a multiple of 7. Spaces count here, although the letter
    // ignores them.
    const QList<std::pair<QString, int>> cases = {{"", 0},     {"A", 2},    {"Kim", 0},
                                                  {" Kim", 3}, {"Kim ", 4}, {"   ", 3}};
    for (const auto& [name, tone] : cases)
        EXPECT_EQ(avatarToneIndex(name), tone) << '"' << name.toStdString() << '"';
    // Long names keep 31 bits at every step.
    const QString longName(500, QChar(0xD55C));
    // The index is used directly on the list of tones, so an overflow to a negative number would
    // read outside it.
    EXPECT_GE(avatarToneIndex(longName), 0);
    EXPECT_LT(avatarToneIndex(longName), 7);
    EXPECT_EQ(avatarTones().size(), 7);
    EXPECT_EQ(avatarTones()[3].background, QColor::fromRgba(0xFFFFE3D3));
    EXPECT_DOUBLE_EQ(avatarCorners(50), 18);
}

// A letter tile that lands on whole pixels is drawn from its kept picture: the pixels are those of its shape
// filled and its letter drawn, again and again, at every whole scale and at any size.
TEST(AvatarTones, ATileOnWholePixelsIsDrawnAsItsShapeAndLetterAre) {
    struct Case {
        const char* name;
        qreal size;
        QPointF at;
        int scale;
    };
    // The last two cases do not fit whole pixels, one by its position and one by its size. They
    // have to look the same as the direct drawing too.
    const Case cases[] = {{"Kim", 34, {3, 5}, 1},
                          {"김민지", 40, {10, 2}, 1},
                          {"Carol", 28, {4, 4}, 2},
                          {"Bo", 34, {3.5, 5}, 1},
                          {"Dana", 42.5, {6, 8}, 1}};
    for (const Case& c : cases) {
        const auto painted = [&](bool direct) {
            QImage image = test::blankPicture(QSize(60, 60), c.scale, QColor(30, 30, 40));
            QPainter p(&image);
            if (!direct) {
                paintNameAvatar(p, c.at, c.size, QString::fromUtf8(c.name), false);
                paintNameAvatar(p, c.at, c.size, QString::fromUtf8(c.name), false); // the kept picture
                return image;
            }
            const AvatarTone& tone = avatarTones()[avatarToneIndex(QString::fromUtf8(c.name))];
            p.setRenderHint(QPainter::Antialiasing);
            // Drawn twice because the other branch paints twice: each pass blends the partly
            // covered edge pixels over the one before, so a single pass would come out lighter at
            // the edges.
            for (int i = 0; i < 2; ++i) {
                p.setPen(Qt::NoPen);
                p.setBrush(tone.background);
                p.drawPath(avatarShape(c.at, c.size));
                QFont font = appliedTheme(Brightness::light).font(0.4 * c.size, 600);
                // Font sizes are whole pixels: a tile of 34 gives 13.6, hence 14.
                font.setPixelSize(qRound(0.4 * c.size));
                p.setFont(font);
                p.setPen(tone.foreground);
                p.drawText(QRectF(c.at, QSizeF(c.size, c.size)), Qt::AlignCenter,
                           avatarLetter(QString::fromUtf8(c.name)));
            }
            return image;
        };
        const QImage tile = painted(false);
        const QImage direct = painted(true);
        // Leaves a little room for rounding in the blending, 2 steps per colour channel.
        EXPECT_LE(velmora::test::worstChannelDifference(tile, direct), 2) << c.name;
    }
}

TEST(AvatarTones, LetterIsTheFirstCodePointOfTheTrimmedName) {
    EXPECT_EQ(avatarLetter(QStringLiteral(" Kim ")), "K");
    EXPECT_EQ(avatarLetter(QStringLiteral("   ")), "?");
    EXPECT_EQ(avatarLetter(QString()), "?");
    EXPECT_EQ(avatarLetter(QStringLiteral("김민지")), "김");
    // The emoji takes two UTF-16 units, so taking the first QChar would give half a character.
    EXPECT_EQ(avatarLetter(QStringLiteral("😀 smile")), "😀");
}

TEST_F(AvatarTest, PictureKeepsTheOldPictureWhileANewVersionLoads) {
    Gate first, second, third;
    PictureAvatar avatar(false, "user:u1:3", first.load(), "Kim", 40);
    EXPECT_TRUE(avatar.picture().isNull()); // the tile until the first result
    first.open(png(Qt::red));
    ASSERT_TRUE(runUntil([&] { return avatar.fetchesDone() == 1; }));
    ASSERT_FALSE(avatar.picture().isNull());
    // The cache key identifies the picture's content, so an equal key later means that the same
    // picture is still shown.
    const qint64 shown = avatar.picture().cacheKey();

    // A new name or size alone fetches nothing.
    avatar.replace(false, "user:u1:3", second.load(), "Kim Minji", 48);
    QCoreApplication::processEvents();
    EXPECT_EQ(second.started, 0);

    // Version 4: the picture shown so far stays until the new fetch ends; none then shows the tile.
    avatar.replace(false, "user:u1:4", second.load(), "Kim", 48);
    ASSERT_TRUE(runUntil([&] { return second.started == 1; }));
    EXPECT_EQ(avatar.picture().cacheKey(), shown);
    second.open(std::nullopt);
    ASSERT_TRUE(runUntil([&] { return avatar.fetchesDone() == 2; }));
    EXPECT_TRUE(avatar.picture().isNull());

    // Bytes that do not decode show the tile too.
    avatar.replace(false, "user:u1:5", third.load(), "Kim", 48);
    third.open(QByteArray("not a picture"));
    ASSERT_TRUE(runUntil([&] { return avatar.fetchesDone() == 3; }));
    EXPECT_TRUE(avatar.picture().isNull());
}

TEST_F(AvatarTest, AnOutrunFetchIsDropped) {
    Gate slow, fast;
    PictureAvatar avatar(false, "user:u1:1", slow.load(), "Kim", 40);
    avatar.replace(false, "user:u1:2", fast.load(), "Kim", 40);
    fast.open(png(Qt::blue));
    ASSERT_TRUE(runUntil([&] { return avatar.fetchesDone() == 1; }));
    // The older fetch ends last and without a picture; if it were applied, the blue one would
    // disappear. It must not be counted as done either.
    slow.open(std::nullopt);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_FALSE(avatar.picture().isNull());
    EXPECT_EQ(avatar.fetchesDone(), 1);
}

TEST_F(AvatarTest, PersonWithoutIdGetsTheTileAndNeverFetches) {
    // A version without an id, then an id with version 0: either one missing is enough for the
    // letter tile.
    PersonAvatar person(state, QString(), "Kim", 3, 40);
    EXPECT_TRUE(qobject_cast<NameAvatar*>(person.base()));
    PersonAvatar noPicture(state, "u1", "Kim", 0, 40);
    EXPECT_TRUE(qobject_cast<NameAvatar*>(noPicture.base()));
}

TEST_F(AvatarTest, PersonPictureComesThroughTheStatesCache) {
    // The cache is keyed without the version, which is stored beside the bytes. An entry for
    // version 3 therefore does not serve a request for version 4.
    state.pictureCache.insert("user:u1", {3, png(Qt::green)});
    PersonAvatar person(state, "u1", "Kim", 3, 40);
    auto* picture = qobject_cast<PictureAvatar*>(person.base());
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->cacheKey(), "user:u1:3");
    ASSERT_TRUE(runUntil([&] { return picture->fetchesDone() == 1; }));
    EXPECT_FALSE(picture->picture().isNull());
    // Version 4 is not cached and the server cannot be reached: the letter tile.
    person.setPerson("u1", "Kim", 4);
    // The same widget is kept and given the new key, so the pointer taken above stays usable.
    EXPECT_EQ(person.base(), picture);
    ASSERT_TRUE(runUntil([&] { return picture->fetchesDone() == 2; }));
    EXPECT_TRUE(picture->picture().isNull());
}

TEST_F(AvatarTest, NotifierGetsTheBellAndNoCrown) {
    // A picture version and the owner flag are both passed, and the bell has to win over both.
    PersonAvatar bell(state, AppState::kNotifierId, "Notices", 5, 40, true);
    EXPECT_TRUE(bell.isNotifierBell());
    EXPECT_FALSE(bell.hasCrown());
    EXPECT_EQ(bell.base(), nullptr);
    EXPECT_EQ(bell.sizeHint(), QSize(40, 40));
}

TEST_F(AvatarTest, OwnerCrownSticksOutOfTheLowerRightCorner) {
    PersonAvatar owner(state, "u1", "Kim", 0, 40, true);
    ASSERT_TRUE(owner.hasCrown());
    const QRectF crown = owner.crownRect();
    // For size 40 the crown measures 18.4 and sticks out by 2.76, so its right and lower edges lie
    // at 42.76. The size hint has to grow beyond 40 to make room for it.
    const qreal d = 0.46 * 40;
    EXPECT_NEAR(crown.width(), d, 1e-9);
    EXPECT_NEAR(crown.right(), 40 + 0.15 * d, 1e-9);
    EXPECT_NEAR(crown.bottom(), 40 + 0.15 * d, 1e-9);
    auto* badge = owner.findChild<QWidget*>("crownBadge");
    ASSERT_TRUE(badge);
    EXPECT_GT(owner.sizeHint().width(), 40);
    owner.setPerson("u1", "Kim", 0, false);
    // The badge must be gone as soon as setPerson() returns, without a turn of the event loop.
    EXPECT_FALSE(owner.findChild<QWidget*>("crownBadge"));
}

TEST_F(AvatarTest, RoomsByKind) {
    ConversationSummary group;
    group.id = "c1";
    group.kind = "group";
    group.title = "Design";
    RoomAvatar groupTile(state, group, 40);
    auto* tile = qobject_cast<NameAvatar*>(groupTile.base());
    ASSERT_TRUE(tile);
    EXPECT_TRUE(tile->group());
    EXPECT_EQ(tile->name(), "Design");

    // The same room avatar changes its base from tile to picture once the conversation has a
    // version above 0.
    group.avatarVersion = 2;
    groupTile.setConversation(group);
    auto* picture = qobject_cast<PictureAvatar*>(groupTile.base());
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->cacheKey(), "room:c1:2");

    // A conversation with oneself shows the signed-in user's picture under the conversation's title.
    User me;
    me.id = "u2";
    me.avatarVersion = 7;
    // The user is set before the avatar is built, as the key expected below takes its id and
    // version from there.
    state.setMe(me);
    ConversationSummary self;
    self.id = "c2";
    self.kind = "direct";
    self.title = "Memo";
    RoomAvatar selfAvatar(state, self, 40);
    auto* person = qobject_cast<PersonAvatar*>(selfAvatar.base());
    ASSERT_TRUE(person);
    auto* mine = qobject_cast<PictureAvatar*>(person->base());
    ASSERT_TRUE(mine);
    EXPECT_EQ(mine->cacheKey(), "user:u2:7");
}

#include "app_theme_avatars_test.moc"
