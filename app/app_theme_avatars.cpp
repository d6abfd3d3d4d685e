// Pictures of people and conversations: letter and group tiles on seven tones, pictures fetched through the
// state's picture caches, the notifier's bell and the owner's crown.

#include "app_state.h"
#include "app_theme.h"
#include "l10n.h"
#include "models_people.h"
#include "pixel_grid.h"
#include "spawn.h"

#include <QEvent>
#include <QHash>
#include <QHelpEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStackedLayout>
#include <QToolTip>

#include <cmath>

namespace velmora {

// Draws the square tiles and round badges that stand for people and conversations, and decides
// which one to show. RoomAvatar holds one child chosen from the conversation: a group tile, a
// group picture, or a PersonAvatar, which in turn shows a bell, a letter tile or a picture.
// PictureAvatar runs its load as a coroutine and falls back to the tile while it has no picture,
// so tiles everywhere end in paintNameAvatar. The setters reuse the child when its type still fits
// and replace it otherwise. Cache keys built from id and version decide when a picture is fetched
// again.
const QList<AvatarTone>& avatarTones() {
    static const QList<AvatarTone> tones = {
        {QColor::fromRgba(0xFFDCE7FF), QColor::fromRgba(0xFF1D4FD7)},
        {QColor::fromRgba(0xFFD7F3E6), QColor::fromRgba(0xFF0B6B47)},
        {QColor::fromRgba(0xFFE9E3FF), QColor::fromRgba(0xFF4B32B8)},
        {QColor::fromRgba(0xFFFFE3D3), QColor::fromRgba(0xFFA83F12)},
        {QColor::fromRgba(0xFFFFF0C2), QColor::fromRgba(0xFF7A5800)},
        {QColor::fromRgba(0xFFD5F1F5), QColor::fromRgba(0xFF0E6474)},
        {QColor::fromRgba(0xFFFFE0EC), QColor::fromRgba(0xFFAD1F5B)},
    };
    return tones;
}

// A rolling hash: "AB" gives 65 * 31 + 66 = 2081, and 2081 % 7 = 2. The mask keeps 31 bits, so the
// unsigned wrap of the product does no harm. An empty name gives 0. The divisor must equal the
// number of entries in avatarTones(), since the result indexes that list unchecked.
int avatarToneIndex(const QString& name) {
    quint32 h = 0;
    for (const QChar unit : name)
        h = (h * 31 + unit.unicode()) & 0x7FFFFFFFu;
    return int(h % 7);
}

qreal avatarCorners(qreal size) {
    return 0.36 * size;
}

QPainterPath avatarShape(const QPointF& topLeft, qreal size) {
    QPainterPath path;
    const qreal r = avatarCorners(size);
    path.addRoundedRect(QRectF(topLeft, QSizeF(size, size)), r, r);
    return path;
}

QString avatarLetter(const QString& name) {
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty())
        return QStringLiteral("?");
    // Two UTF-16 units are enough for one code point outside the basic plane, which is a surrogate
    // pair. For plain letters toUcs4 returns two code points, and the length 1 below keeps just
    // the first.
    const QList<uint> codePoints = trimmed.left(2).toUcs4();
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(codePoints.constData()), 1);
}

namespace {

// Holds everything the kept picture depends on. Anything new that changes the drawn pixels has to
// join both this key and its hash, or one tile would be shown for another.
struct TileKey {
    qreal size;
    QRgb tone;
    int scale;
    bool operator==(const TileKey&) const = default;
};
size_t qHash(const TileKey& k, size_t seed) {
    return qHashMulti(seed, k.size, k.tone, k.scale);
}

// The tile's shape in its tone. Where it lands on whole device pixels it is drawn from a picture of it made
// once per tone, size and scale: the same pixels, for a fraction of filling the outline each time.
void paintTileShape(QPainter& painter, const QPointF& topLeft, qreal size, const QColor& tone) {
    // The kept picture fits only an unblurred, opaque draw on the device grid; in the other cases
    // the outline is filled directly.
    if (!onWholePixels(painter) || painter.opacity() < 1 || !whole(topLeft)) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(tone);
        painter.drawPath(avatarShape(topLeft, size));
        return;
    }
    const int scale = int(painter.deviceTransform().m11());
    // Painting happens on the interface thread alone; the few sizes and tones in use are kept.
    static QHash<TileKey, QImage> kept;
    const TileKey key{size, tone.rgba(), scale};
    auto found = kept.constFind(key);
    if (found == kept.constEnd()) {
        // Bounds the memory by emptying the whole table at 64 entries. This comes before the
        // insert, so the iterator taken from the insert stays valid for the draw below.
        if (kept.size() >= 64)
            kept.clear();
        // A fractional size needs the next whole side: 35.5 is drawn into a picture of 36, with
        // the shape itself still 35.5 wide.
        const int side = int(std::ceil(size));
        found = kept.insert(key, pictureOf(QSize(side, side), scale, [&](QPainter& p) {
                                p.setPen(Qt::NoPen);
                                p.setBrush(tone);
                                p.drawPath(avatarShape(QPointF(0, 0), size));
                            }));
    }
    painter.drawImage(topLeft, *found);
}

} // namespace

void paintNameAvatar(QPainter& painter, const QPointF& topLeft, qreal size, const QString& name, bool group) {
    // The tone comes from the untrimmed name but the letter from the trimmed one, so " Bo" and
    // "Bo" show the same letter and may differ in colour.
    const AvatarTone& tone = avatarTones()[avatarToneIndex(name)];
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    paintTileShape(painter, topLeft, size, tone.background);
    const QRectF square(topLeft, QSizeF(size, size));
    if (group) {
        paintIcon(painter, icons::groupFilled, square, 0.56 * size, tone.foreground);
    } else {
        QFont font = appliedTheme(Brightness::light).font(0.4 * size, 600);
        // Rounds to whole pixels, so a size of 32 gives 12.8 and then 13. The lower bound of 1
        // matters for tiny tiles, because QFont does not accept a pixel size of zero.
        font.setPixelSize(std::max(1, qRound(0.4 * size)));
        painter.setFont(font);
        painter.setPen(tone.foreground);
        painter.drawText(square, Qt::AlignCenter, avatarLetter(name));
    }
    painter.restore();
}

// ---- NameAvatar
// ----------------------------------------------------------------------------------------------

NameAvatar::NameAvatar(QString name, qreal size, bool group, QWidget* parent)
    : QWidget(parent)
    , name_(std::move(name))
    , size_(size)
    , group_(group) {
    setFixedSize(sizeHint());
    setAttribute(Qt::WA_TranslucentBackground);
}

void NameAvatar::setName(const QString& name) {
    if (name == name_)
        return;
    name_ = name;
    update();
}

QSize NameAvatar::sizeHint() const {
    const int side = qCeil(size_);
    return {side, side};
}

void NameAvatar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintNameAvatar(painter, QPointF(0, 0), size_, name_, group_);
}

// ---- PictureAvatar
// -------------------------------------------------------------------------------------------

PictureAvatar::PictureAvatar(bool group, QString cacheKey, Load load, QString name, qreal size,
                             QWidget* parent)
    : QWidget(parent)
    , group_(group)
    , cacheKey_(std::move(cacheKey))
    , load_(std::move(load))
    , name_(std::move(name))
    , size_(size) {
    setFixedSize(sizeHint());
    setAttribute(Qt::WA_TranslucentBackground);
    fetch();
}

// With an unchanged key the new load is dropped and no fetch starts, even if the earlier one gave
// nothing; the name, group flag and size are still taken over.
void PictureAvatar::replace(bool group, const QString& cacheKey, Load load, const QString& name, qreal size) {
    group_ = group;
    name_ = name;
    if (size != size_) {
        size_ = size;
        setFixedSize(sizeHint());
    }
    if (cacheKey != cacheKey_) {
        cacheKey_ = cacheKey;
        load_ = std::move(load);
        fetch(); // the picture shown so far stays until this one ends
    }
    update();
}

void PictureAvatar::fetch() {
    // Counted before the check for a load, so that a fetch still running for an earlier key is
    // made stale in either case.
    const quint64 serial = ++serial_;
    if (!load_)
        return;
    // The coroutine takes its data as parameters, not captures: parameters are copied into its
    // frame, while the closure itself is gone at the end of this statement. The copied load must
    // live there too, as it may be a coroutine lambda whose captures are read after it suspends,
    // and replace() can overwrite load_ meanwhile.
    spawn(
        [](QPointer<PictureAvatar> self, Load load, quint64 serial) -> QCoro::Task<> {
            std::optional<QByteArray> bytes = co_await load();
            // The widget may have been deleted during the wait, so the pointer is tested before
            // the serial is read. If fetch 1 ends after fetch 2 has started, 1 differs from 2 and
            // its bytes are dropped without being counted in fetchesDone_.
            if (!self || self->serial_ != serial)
                co_return; // gone, or outrun by a newer key
            // Stays null when there are no bytes or they do not decode, and a null picture makes
            // paintEvent draw the tile, also in place of an earlier picture.
            QPixmap decoded;
            if (bytes && !decoded.loadFromData(*bytes))
                decoded = QPixmap();
            self->picture_ = decoded;
            ++self->fetchesDone_;
            self->update();
            // Comes last because a connected slot may delete the avatar; nothing touches it
            // afterwards.
            emit self->pictureChanged();
        }(QPointer<PictureAvatar>(this), load_, serial),
        QStringLiteral("avatar load"));
}

QSize PictureAvatar::sizeHint() const {
    const int side = qCeil(size_);
    return {side, side};
}

void PictureAvatar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (picture_.isNull()) {
        paintNameAvatar(painter, QPointF(0, 0), size_, name_, group_);
        return;
    }
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setClipPath(avatarShape(QPointF(0, 0), size_));
    // Cover the square, cropping the longer side around its centre.
    const QSizeF source = picture_.deviceIndependentSize();
    // The larger ratio fills both directions. A 200 × 100 picture at size 40 gives max(0.2, 0.4) =
    // 0.4, so it becomes 80 × 40 and starts at x = -20, where the clip cuts 20 from each side. The
    // null check above also keeps these divisions from meeting a zero width.
    const qreal scale = std::max(size_ / source.width(), size_ / source.height());
    const QSizeF scaled = source * scale;
    painter.drawPixmap(QRectF(QPointF((size_ - scaled.width()) / 2, (size_ - scaled.height()) / 2), scaled),
                       picture_, QRectF(QPointF(0, 0), picture_.size()));
}

// ---- PersonAvatar
// --------------------------------------------------------------------------------------------

// The owner's crown: a child of its own so that it lies over the base view.
class CrownBadge : public QWidget {
public:
    explicit CrownBadge(QWidget* parent)
        : QWidget(parent) {
        // Lets the mouse through to the PersonAvatar, which answers the tooltip for the crown's
        // area.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_TranslucentBackground);
        // The class has no Q_OBJECT, so rebuild() looks the badge up by this name and not by its
        // type.
        setObjectName(kName);
    }
    static constexpr const char* kName = "crownBadge";

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Inset by half of the 1.5 pen, so the ring's outer edge is not cut off by the widget.
        const QRectF circle = QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75);
        painter.setPen(QPen(themeOf(this).scheme.surface, 1.5));
        painter.setBrush(QColor::fromRgba(0xFFF5B83D));
        painter.drawEllipse(circle);
        paintIcon(painter, icons::crown, QRectF(rect()), 0.62 * width(), QColor::fromRgba(0xFF5A3E00));
    }
};

namespace {
constexpr qreal kCrownShare = 0.46;    // badge diameter / avatar size
constexpr qreal kCrownOverhang = 0.15; // of the badge diameter, beyond the right and bottom edges
} // namespace

// The state is held by reference and must outlive the avatar's use of it; a fetch already running
// guards itself with a QPointer.
PersonAvatar::PersonAvatar(AppState& state, QString userId, QString name, qint64 avatarVersion, qreal size,
                           bool owner, QWidget* parent)
    : QWidget(parent)
    , state_(state)
    , userId_(std::move(userId))
    , name_(std::move(name))
    , avatarVersion_(avatarVersion)
    , size_(size)
    , owner_(owner) {
    setAttribute(Qt::WA_TranslucentBackground);
    setMouseTracking(true);
    setFixedSize(sizeHint());
    rebuild();
}

void PersonAvatar::setPerson(const QString& userId, const QString& name, qint64 avatarVersion, bool owner) {
    userId_ = userId;
    name_ = name;
    avatarVersion_ = avatarVersion;
    owner_ = owner;
    setFixedSize(sizeHint());
    rebuild();
}

// At size 40 the diameter is 18.4 and the right edge 40 + 0.15 * 18.4 = 42.76, so the circle spans
// 24.36 to 42.76 in both directions.
QRectF PersonAvatar::crownRect() const {
    const qreal d = kCrownShare * size_;
    const qreal right = size_ + kCrownOverhang * d;
    return QRectF(right - d, right - d, d, d);
}

QSize PersonAvatar::sizeHint() const {
    // The crown sticks out of the size × size area; the widget leaves room for it.
    const qreal extent = hasCrown() ? crownRect().right() + 1 : size_;
    const int side = qCeil(extent);
    return {side, side};
}

// Brings the children in line with the fields and can be called repeatedly. The bell has no child
// at all and is painted by paintEvent; otherwise exactly one base view exists, with the crown
// above it when there is one.
void PersonAvatar::rebuild() {
    bell_ = AppState::isNotifier(userId_);
    if (bell_) {
        delete base_;
        base_ = nullptr;
        delete findChild<QWidget*>(QString::fromLatin1(CrownBadge::kName), Qt::FindDirectChildrenOnly);
        setToolTip({});
        update();
        return;
    }
    const bool picture = avatarVersion_ > 0 && !userId_.isEmpty();
    if (picture) {
        // The version is part of the key, so a new picture of the same person counts as a new key
        // and is fetched, while a repeated call with the same data is not.
        const QString key = QStringLiteral("user:%1:%2").arg(userId_).arg(avatarVersion_);
        // Captures copies of the id and version and a guarded pointer, since the load can run on
        // after this avatar has moved to another person or has been deleted.
        PictureAvatar::Load load = [state = QPointer<AppState>(&state_), id = userId_,
                                    version = avatarVersion_]() -> QCoro::Task<std::optional<QByteArray>> {
            if (!state)
                co_return std::nullopt;
            co_return co_await state->userAvatar(id, version);
        };
        if (auto* existing = qobject_cast<PictureAvatar*>(base_)) {
            existing->replace(false, key, std::move(load), name_, size_);
        } else {
            delete base_;
            base_ = new PictureAvatar(false, key, std::move(load), name_, size_, this);
        }
    } else if (auto* existing = qobject_cast<NameAvatar*>(base_)) {
        // The name is all that can differ here: the size of a PersonAvatar is fixed at
        // construction.
        existing->setName(name_);
    } else {
        delete base_;
        base_ = new NameAvatar(name_, size_, false, this);
    }
    base_->move(0, 0);
    // A child created under a parent that is already visible stays hidden until shown. Lowering it
    // then keeps a freshly made base from covering an existing crown.
    base_->show();
    base_->lower();
    auto* crown = findChild<QWidget*>(QString::fromLatin1(CrownBadge::kName), Qt::FindDirectChildrenOnly);
    if (hasCrown()) {
        if (!crown)
            crown = new CrownBadge(this);
        crown->setGeometry(crownRect().toAlignedRect());
        crown->show();
        crown->raise();
    } else {
        delete crown;
    }
    update();
}

bool PersonAvatar::event(QEvent* event) {
    // The base view has no tooltip of its own, so Qt passes the event up to this widget with the
    // position mapped. Away from the crown any tip still open is hidden, and the event counts as
    // handled in both cases.
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        if (hasCrown() && crownRect().contains(help->pos()))
            QToolTip::showText(help->globalPos(), L10n::current().chatOwner(), this);
        else
            QToolTip::hideText();
        return true;
    }
    return QWidget::event(event);
}

void PersonAvatar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const AppTheme& theme = themeOf(this);
    // Without the bell nothing is painted here; the child views draw themselves.
    if (bell_) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(theme.scheme.primaryContainer);
        const QRectF square(0, 0, size_, size_);
        painter.drawEllipse(square);
        paintIcon(painter, icons::bell, square, 0.5 * size_, theme.scheme.onPrimaryContainer);
    }
}

// ---- RoomAvatar
// ----------------------------------------------------------------------------------------------

std::pair<QString, qint64> directAvatarPerson(const ConversationSummary& c, const AppState& state) {
    if (c.peerId)
        return {*c.peerId, c.peerAvatarVersion};
    if (const auto& me = state.me())
        return {me->id, me->avatarVersion};
    // An empty id with version 0, for which PersonAvatar asks for no picture.
    return {};
}

RoomAvatar::RoomAvatar(AppState& state, const ConversationSummary& conversation, qreal size, QWidget* parent)
    : QWidget(parent)
    , state_(state)
    , size_(size) {
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(sizeHint());
    setConversation(conversation);
}

QSize RoomAvatar::sizeHint() const {
    const int side = qCeil(size_);
    return {side, side};
}

void RoomAvatar::setConversation(const ConversationSummary& c) {
    // The new view is built before this runs, as it is the argument, and the old one is deleted at
    // once. base_ may be null on the first call, which delete accepts.
    auto replaceBase = [&](QWidget* next) {
        delete base_;
        base_ = next;
        base_->move(0, 0);
        base_->show();
    };
    if (c.isGroup()) {
        if (c.avatarVersion < 1) {
            // qobject_cast gives null for a null base_ as well as for another type, so the first
            // call and a change of kind both take the replacing branch.
            if (auto* tile = qobject_cast<NameAvatar*>(base_); tile && tile->group())
                tile->setName(c.title);
            else
                replaceBase(new NameAvatar(c.title, size_, true, this));
            return;
        }
        // The "room:" prefix keeps a group's key apart from a person's "user:" key, even with
        // equal ids and versions.
        const QString key = QStringLiteral("room:%1:%2").arg(c.id).arg(c.avatarVersion);
        PictureAvatar::Load load = [state = QPointer<AppState>(&state_), id = c.id,
                                    version = c.avatarVersion]() -> QCoro::Task<std::optional<QByteArray>> {
            if (!state)
                co_return std::nullopt;
            co_return co_await state->roomAvatar(id, version);
        };
        if (auto* picture = qobject_cast<PictureAvatar*>(base_))
            picture->replace(true, key, std::move(load), c.title, size_);
        else
            replaceBase(new PictureAvatar(true, key, std::move(load), c.title, size_, this));
        return;
    }
    const auto [userId, version] = directAvatarPerson(c, state_);
    // Passes no owner, so no crown widens the child and it fits this widget's own size.
    if (auto* person = qobject_cast<PersonAvatar*>(base_))
        person->setPerson(userId, c.title, version, false);
    else
        replaceBase(new PersonAvatar(state_, userId, c.title, version, size_, false, this));
}

} // namespace velmora
