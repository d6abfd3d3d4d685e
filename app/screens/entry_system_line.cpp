/*
 * Lays a system message out as a single pill and paints it, straight on EntryKind and so without
 * the sender, body and meta column of a message row. The shown and the read text both come from
 * systemText().
 */
#include "entry_system_line.h"

#include "screens/entry_day_pill.h"
#include "screens/entry_kind.h"

namespace velmora {

namespace {

class SystemLineKind final : public EntryKind {
public:
    EntryKindId id() const override { return EntryKindId::systemLine; }

    void measure(EntryGeometry& g, const ListEntry& entry, qreal top, qreal width,
                 const ListStyle& style) const override {
        // The pill is the row's only content, so what addPill answers is the whole height.
        g.height =
            addPill(g, EntryPart::systemLine, systemText(entry.layout->message.body), top, width, style);
    }

    bool paintPart(QPainter& painter, const ListEntry& entry, const PartRect& part, const EntryPaint& how,
                   std::pair<int, int> selection) const override {
        if (part.part != EntryPart::systemLine)
            return EntryKind::paintPart(painter, entry, part, how, selection);
        paintPill(painter, part, how.style, false);
        return true;
    }

    QString accessibleName(const ListEntry& entry) const override {
        return systemText(entry.layout->message.body);
    }
};

} // namespace

// One shared instance for all system messages, made on the first call.
const EntryKind& systemLineKind() {
    static const SystemLineKind kind;
    return kind;
}

} // namespace velmora
