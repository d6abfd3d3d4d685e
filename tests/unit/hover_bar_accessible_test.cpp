// The quick reaction bar as assistive technology reads and presses it.

#include "l10n.h"
#include "screens/hover_bar.h"
#include "screens/reaction_views.h"

#include <QAccessible>
#include <gtest/gtest.h>

namespace velmora {
namespace {

// Makes the bar in three shapes (reactions with reply, reply alone, reactions alone) and examines
// each through its QAccessibleInterface. The expected names are built from quickReactions(), so
// the emoji may change freely, but the order may not: Reply first, then the reactions in their own
// order. Each case ends with one press, whose effect is read from the onReact and onReply
// callbacks.
TEST(QuickReactionsAccessible, EachPartIsAButtonNamedAsItsTooltipThatActsWhenPressed) {
    struct Case {
        bool emoji, reply;
        QStringList names;
    };
    // The expected names are English literals, so the language is set before any bar is made.
    L10n::use(QStringLiteral("en"));
    QStringList all{QStringLiteral("Reply")};
    for (const QString& e : quickReactions())
        all.append(QStringLiteral("React with ") + e);
    const QList<Case> cases{
        {true, true, all},
        {false, true, {QStringLiteral("Reply")}}, // a sticker's bar
        {true, false, all.mid(1)},
    };
    for (const Case& c : cases) {
        QuickReactions bar(c.emoji, c.reply);
        QStringList reacted;
        int replies = 0;
        bar.onReact = [&](const QString& e) { reacted.append(e); };
        bar.onReply = [&] { ++replies; };
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(&bar);
        ASSERT_NE(face, nullptr);
        EXPECT_EQ(face->role(), QAccessible::ToolBar);
        QStringList names;
        for (int i = 0; i < face->childCount(); ++i) {
            QAccessibleInterface* part = face->child(i);
            EXPECT_EQ(part->role(), QAccessible::Button);
            // Going from index to child and back must give the same index.
            EXPECT_EQ(face->indexOfChild(part), i);
            names.append(part->text(QAccessible::Name));
        }
        EXPECT_EQ(names, c.names);

        // Pressing the last part acts as a click on it.
        face->child(face->childCount() - 1)
            ->actionInterface()
            ->doAction(QAccessibleActionInterface::pressAction());
        // Reply stands first, so the last part is a reaction whenever emoji are shown; in the
        // sticker's bar the only part, index 0, is Reply.
        if (c.emoji) {
            EXPECT_EQ(reacted, QStringList{quickReactions().last()});
            EXPECT_EQ(replies, 0);
        } else {
            EXPECT_TRUE(reacted.isEmpty());
            EXPECT_EQ(replies, 1);
        }
    }
}

} // namespace
} // namespace velmora
