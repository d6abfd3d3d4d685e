#pragma once

// The catalogue of drawn stickers: five packs of twelve poses. A sticker travels as its reference, the
// pack's id, "/" and the pose's name ("kim/yes"); older pack words and mood words are understood too.

#include "screens/sticker_art.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

namespace velmora {

struct Sticker;

struct StickerPack {
    QString id;
    stickers::Who who;
    QList<const stickers::Pose*> poses; // display order

    // The pack's localized name.
    QString name() const;
    // One sticker per pose, in display order.
    QList<Sticker> stickers() const;
};

// A sticker is made on demand; two are the same sticker when their names are equal.
struct Sticker {
    const StickerPack* pack = nullptr;
    const stickers::Pose* pose = nullptr;

    // The canonical reference.
    QString name() const;
    QString caption() const;
    bool operator==(const Sticker& other) const { return name() == other.name(); }
};

// The five packs, in the order of the panel's tabs.
const QList<StickerPack>& stickerPacks();
// Older pack words and the pack each stands for.
const QHash<QString, QString>& stickerAliases();
// Mood words and their candidate poses, in order.
const QList<std::pair<QString, QStringList>>& stickerMoods();

// The sticker a reference names, or none.
std::optional<Sticker> stickerNamed(const QString& reference);
// The caption of a canonical name in the current language; any other text comes back unchanged.
QString stickerCaption(const QString& name);
// The name of a pack id in the current language; any other text comes back unchanged.
QString stickerPackName(const QString& packId);

} // namespace velmora
