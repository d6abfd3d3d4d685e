// The administrators' record of remote-support sessions: paging by the last row's time, minutes, failures.

#include "l10n.h"
#include "remote_fakes.h"
#include "screens/remote_log_dialog.h"
#include "virtual_time.h"

#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>

#include <gtest/gtest.h>

using namespace velmora;
using namespace velmora::test;

namespace {

// Given in UTC, so the rows have the same instants in every time zone.
const QDateTime kStart = QDateTime::fromString("2026-03-02T09:00:00Z", Qt::ISODate);

RemoteSession logRow(int i) {
    RemoteSession s;
    s.id = QString::number(i);
    s.requesterName = "Alice Kim";
    s.targetName = "Bob Lee";
    s.status = "ended";
    // Row i lies i minutes before the start, so rising numbers run from newest to oldest, the
    // order in which the dialog pages.
    s.createdAt = kStart.addSecs(-60 * i);
    return s;
}

QList<RemoteSession> rows(int from, int count) {
    QList<RemoteSession> out;
    for (int i = from; i < from + count; ++i)
        out.append(logRow(i));
    return out;
}

class RemoteLogDialogTest : public ::testing::Test {
protected:
    std::unique_ptr<RemoteLogDialog> open() {
        auto d = std::make_unique<RemoteLogDialog>(
            [this](std::optional<QDateTime> before) -> QCoro::Task<QList<RemoteSession>> {
                // Each fetch leaves its cursor here, even one that fails, so the size of cursors
                // is the number of fetches. The queue is looked at after the wait, and an empty
                // queue plays a lost connection.
                cursors.append(before);
                co_await waitMs(delay);
                if (pages.isEmpty())
                    throw AppException("offline");
                co_return pages.takeFirst();
            });
        d->show();
        return d;
    }
    static QPushButton* more(RemoteLogDialog& d) { return d.findChild<QPushButton*>("more"); }
    // The pages the tests rely on are 1 for a failed first fetch, 2 for an empty record and 3 for
    // the rows.
    static int page(RemoteLogDialog& d) { return d.findChild<QStackedWidget*>()->currentIndex(); }

    ScopedVirtualTime vt;
    QList<QList<RemoteSession>> pages;
    QList<std::optional<QDateTime>> cursors;
    qint64 delay = 0;
};

TEST_F(RemoteLogDialogTest, PagesFollowTheLastRowsTimeUntilAShortPage) {
    // 50 rows are a full page, so more may follow; 12 are a short one, which ends the list and
    // hides the button.
    pages = {rows(0, 50), rows(50, 12)};
    auto d = open();
    EXPECT_EQ(d->rows().size(), 50);
    EXPECT_FALSE(more(*d)->isHidden());
    EXPECT_EQ(more(*d)->text(), L10n::current().listMore());
    more(*d)->click();
    EXPECT_EQ(d->rows().size(), 62);
    EXPECT_TRUE(more(*d)->isHidden());
    ASSERT_EQ(cursors.size(), 2);
    EXPECT_EQ(cursors[0], std::nullopt);
    // The last row shown is number 49, so the next page is asked for before 09:00 minus 49
    // minutes, which is 08:11 UTC.
    EXPECT_EQ(cursors[1], logRow(49).createdAt);
    EXPECT_EQ(d->findChildren<QWidget*>("remoteLogRow").size(), 62);

    // A single row short of 50 is already enough to end the paging on the first fetch.
    pages = {rows(0, 49)};
    auto short_ = open();
    EXPECT_TRUE(more(*short_)->isHidden());
}

TEST_F(RemoteLogDialogTest, AnEmptyFirstPageSaysSoAndAFailureOffersRetry) {
    pages = {{}};
    auto d = open();
    EXPECT_EQ(page(*d), 2);
    EXPECT_EQ(d->findChild<QLabel*>("empty")->text(), L10n::current().remoteLogEmpty());

    auto failed = open(); // nothing queued: the fetch fails
    EXPECT_EQ(page(*failed), 1);
    pages = {rows(0, 50)};
    failed->findChild<QPushButton*>("retry")->click();
    EXPECT_EQ(failed->rows().size(), 50);
    more(*failed)->click(); // fails below the rows already shown
    EXPECT_EQ(failed->rows().size(), 50);
    // A failure of a later page keeps the rows on screen and turns the button below them into the
    // retry; the separate failure page is for a first fetch that has nothing to show.
    EXPECT_EQ(page(*failed), 3);
    EXPECT_EQ(more(*failed)->text(), L10n::current().retry());
    EXPECT_FALSE(more(*failed)->isHidden());
}

TEST_F(RemoteLogDialogTest, LoadMorePressedTwiceFetchesOnePage) {
    // A third page is queued on purpose: a second fetch would succeed and show up as 150 rows.
    pages = {rows(0, 50), rows(50, 50), rows(100, 50)};
    auto d = open();
    // Set after opening, so the first page is there at once and only the next one takes time.
    delay = 300;
    more(*d)->click();
    EXPECT_FALSE(more(*d)->isEnabled());
    // Qt ignores click() on a disabled button, which is how the second press is kept from
    // fetching.
    more(*d)->click();
    vt.time.advance(Millis(300));
    EXPECT_EQ(cursors.size(), 2);
    EXPECT_EQ(d->rows().size(), 100);
    EXPECT_TRUE(more(*d)->isEnabled());
}

TEST(RemoteLogRows, MinutesRoundUpAndPartsShowOnlyWhenKnown) {
    struct Case {
        std::optional<int> seconds;
        std::optional<int> minutes;
    };
    // A begun minute counts in full: 61 seconds give 2, 59 give 1, and exactly 60 stay 1. Missing
    // times give no value rather than 0.
    for (const Case& c :
         {Case{61, 2}, Case{60, 1}, Case{59, 1}, Case{0, 0}, Case{std::nullopt, std::nullopt}}) {
        RemoteSession s = logRow(0);
        if (c.seconds) {
            s.acceptedAt = kStart;
            s.endedAt = kStart.addSecs(*c.seconds);
        }
        EXPECT_EQ(remoteLogMinutes(s), c.minutes) << c.seconds.value_or(-1);
    }
    const AppLocalizations& t = L10n::current();
    RemoteSession s = logRow(0);
    s.acceptedAt = kStart;
    s.endedAt = kStart.addSecs(150);
    s.controlGrantedAt = kStart.addSecs(10);
    // Built from local time like the subtitle, so the test holds in whichever time zone it runs.
    const QString when = kStart.toLocalTime().toString("yyyy-MM-dd HH:mm");
    // 150 seconds are two and a half minutes and show as 3.
    EXPECT_EQ(remoteLogSubtitle(s),
              QStringList({when, t.remoteStatusEnded(), t.remoteLogMinutes(3), t.remoteLogControlUsed()})
                  .join(QString::fromUtf8(" · ")));
    s.status = "rejected";
    // The end time is still set, but without an accepted time there is no length, so the minutes
    // drop out along with the note on control.
    s.acceptedAt.reset();
    s.controlGrantedAt.reset();
    EXPECT_EQ(remoteLogSubtitle(s), when + QString::fromUtf8(" · ") + t.remoteStatusRejected());
    // A status word that is not known reads as ended.
    s.status = "whatever";
    EXPECT_TRUE(remoteLogSubtitle(s).endsWith(t.remoteStatusEnded()));
}

} // namespace
