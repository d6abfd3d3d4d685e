/*
 * Lets the user set up the results of a new game and sends them once the dialog is accepted. The
 * text fields, in order, are the one state everything else follows: adding or removing a line
 * changes that list, and the visible rows are then made again around the same fields, which keeps
 * the typed text. Accepting reads the fields into the cleaned results first and closes after that.
 * A coroutine opens the dialog, waits for it, and creates the game or shows the error.
 */
#include "screens/game_create_dialog.h"

#include "app_state.h"
#include "app_theme.h"
#include "l10n.h"
#include "models_bounds.h"
#include "screens/confirm_dialog.h"
#include "screens/game_kit.h"
#include "screens/keyboard_focus.h"
#include "screens/screen_kit.h"
#include "screens/snack_bar_host.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace velmora {

namespace {

const AppIconData kMinus{{QStringLiteral("M5 12h14")}, {}};
const AppIconData kPlus{{QStringLiteral("M12 5v14M5 12h14")}, {}};
const AppIconData kCross{{QStringLiteral("M6 6l12 12M18 6L6 18")}, {}};

// The mark in front of a line: a tinted circle with the number, or the place for a race.
class GameLineBadge : public QWidget {
public:
    GameLineBadge(int number, bool place, QWidget* parent)
        : QWidget(parent)
        , number_(number)
        , place_(place) {
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    // A place is as wide as the widest place a race can have, so every line's field starts at one edge in
    // every language and text size.
    QSize sizeHint() const override {
        if (!place_)
            return {26, 26};
        const QFontMetricsF m(badgeFont());
        qreal widest = 0;
        for (int i = 1; i <= gameMostNumbers(QStringLiteral("race")); ++i)
            widest = std::max(widest, m.horizontalAdvance(L10n::current().gamePlace(i)));
        return {int(std::ceil(widest)) + 4, std::max(26, int(std::ceil(m.height())))};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor primary = themeOf(this).scheme.primary;
        p.setFont(badgeFont());
        if (place_) {
            p.setPen(primary);
            p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, L10n::current().gamePlace(number_));
            return;
        }
        QColor tint = primary;
        tint.setAlphaF(0.12);
        p.setPen(Qt::NoPen);
        p.setBrush(tint);
        p.drawEllipse(QRectF(rect()));
        p.setPen(primary);
        p.drawText(rect(), Qt::AlignCenter, QString::number(number_));
    }

private:
    // Made anew on each call, so the measuring in sizeHint and the drawing use the same font and
    // both follow the current theme and text scale.
    QFont badgeFont() const { return themeOf(this).font(place_ ? 13 : 12, 600, textScaleOf(this)); }
    int number_;
    bool place_;
};

} // namespace

int gameMostNumbers(const QString& type) {
    // The same limit the records keep when they are read.
    return int(maxGameResults(type));
}

// The upper bound is the smaller of 10 and the type's limit. A race in a room of 9 gets min(8, 10)
// = 8 lines, an unknown count of 0 is raised to 2. A roulette ignores the members.
int gameInitialLines(const QString& type, qsizetype members) {
    if (type == u"roulette")
        return 6;
    return int(std::clamp<qsizetype>(members, 2, std::min(gameMostNumbers(type), 10)));
}

// Keeps the count and the order, because a text's position is its number or place: an empty second
// text of three still yields three results, with the blank text in the middle.
QStringList gameResultsFrom(const QStringList& texts) {
    QStringList out;
    for (const QString& text : texts) {
        const QString trimmed = text.trimmed();
        out.append(trimmed.isEmpty() ? L10n::current().gameResultBlank() : trimmed);
    }
    return out;
}

CreateGameDialog::CreateGameDialog(QString type, int lines, QWidget* parent)
    : QDialog(parent)
    , type_(std::move(type)) {
    const AppLocalizations& l = L10n::current();
    setObjectName(QStringLiteral("createGameDialog"));
    QVBoxLayout* layout = dialogFrame(this, l.gameCreateTitle(gameName(type_)));
    // Its own header instead of the platform's title bar: the title moves it.
    useOwnTitleBar(this, findChild<QLabel*>(QStringLiteral("title")));
    setFixedWidth(380 + 48);
    const bool race = type_ == u"race";
    const bool roulette = type_ == u"roulette";
    auto* help = plainLabel(race       ? l.gameCreateHelpRace()
                            : roulette ? l.gameCreateHelpRoulette()
                                       : l.gameCreateHelp(),
                            this);
    help->setObjectName(QStringLiteral("help"));
    help->setWordWrap(true);
    setRoleFont(help, TextRole::bodySmall);
    layout->addWidget(help);

    if (roulette) {
        auto* row = new QHBoxLayout;
        auto* label = plainLabel(l.gameRouletteSize(), this);
        row->addWidget(label, 1);
        minus_ = new IconButton(
            l.gameRemoveNumber(), kMinus, 16,
            [this] {
                // A roulette's lines have no remove button of their own, so this one takes the
                // last line; two lines must remain.
                if (fields_.size() >= 3)
                    removeLine(fields_.size() - 1);
            },
            this);
        minus_->setObjectName(QStringLiteral("minusButton"));
        row->addWidget(minus_);
        size_ = plainLabel(QString(), this);
        size_->setObjectName(QStringLiteral("size"));
        size_->setFixedWidth(32);
        size_->setAlignment(Qt::AlignCenter);
        setRoleFont(size_, TextRole::titleMedium);
        row->addWidget(size_);
        plus_ = new IconButton(
            l.gameAddNumber(), kPlus, 16, [this] { addLine(); }, this);
        plus_->setObjectName(QStringLiteral("plusButton"));
        row->addWidget(plus_);
        layout->addLayout(row);
    }

    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    linesBox_ = new QWidget(scroll);
    lines_ = new QVBoxLayout(linesBox_);
    lines_->setContentsMargins(0, 0, 0, 0);
    lines_->setSpacing(6);
    scroll->setWidget(linesBox_);
    // Counts 40 pixels a line for up to six lines: 3 lines ask for 120, 10 lines for 240, and the
    // rest is reached by scrolling.
    scroll->setMinimumHeight(std::min(lines, 6) * 40);
    layout->addWidget(scroll, 1);

    if (!roulette) {
        // Stays null for a roulette, just as the size label and its two buttons stay null for the
        // other types; rebuild tests each before use.
        add_ = makeTextButton(this, QStringLiteral("addButton"));
        add_->setIcon(iconOf(kPlus, themeOf(this).scheme.primary, 16));
        add_->setText(race ? l.gameAddHorse() : l.gameAddNumber());
        connect(add_, &QPushButton::clicked, this, [this] { addLine(); });
        layout->addWidget(add_, 0, Qt::AlignLeft);
    }

    for (int i = 0; i < lines; ++i) {
        // Only the first line starts as a win. The fields have a parent but no row yet; the
        // rebuild at the end of the constructor places them.
        auto* field = new QLineEdit(i == 0 ? l.gameResultWin() : l.gameResultBlank(), linesBox_);
        field->setMaxLength(30);
        fields_.append(field);
    }

    auto* cancel = flatButton(this, QStringLiteral("cancelButton"), l.cancel());
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    auto* create = filledButton(this, QStringLiteral("createButton"));
    create->setText(l.gameCreate());
    connect(create, &QPushButton::clicked, this, [this] {
        QStringList texts;
        for (QLineEdit* f : fields_)
            texts.append(f->text());
        // Must be stored before accept, since whoever waits for the dialog reads the result once
        // it closes. On cancel it stays empty.
        result_ = gameResultsFrom(texts);
        accept();
    });
    velmora::addActions(layout, {cancel, create}, false);
    rebuild();
}

CreateGameDialog::~CreateGameDialog() = default;

void CreateGameDialog::addLine() {
    if (fields_.size() >= gameMostNumbers(type_))
        return;
    auto* field = new QLineEdit(L10n::current().gameResultBlank(), linesBox_);
    field->setMaxLength(30);
    fields_.append(field);
    rebuild();
}

// Turns away a removal that would leave fewer than two lines, and an index out of range, such as
// the -1 that indexOf gives for a field no longer in the list.
void CreateGameDialog::removeLine(qsizetype i) {
    if (fields_.size() < 3 || i < 0 || i >= fields_.size())
        return;
    // The field goes with its line; the others are taken out before the lines are made again.
    QLineEdit* gone = fields_.takeAt(i);
    gone->setParent(nullptr);
    delete gone;
    rebuild();
}

QWidget* CreateGameDialog::makeLine(qsizetype i) {
    const AppLocalizations& l = L10n::current();
    auto* line = new QWidget(linesBox_);
    line->setObjectName(QStringLiteral("line"));
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addWidget(new GameLineBadge(int(i + 1), type_ == u"race", line));
    QLineEdit* field = fields_[i];
    field->setParent(line);
    field->setAccessibleName(type_ == u"race" ? l.gamePlace(int(i + 1)) : l.gameNumber(int(i + 1)));
    row->addWidget(field, 1);
    // Changing a widget's parent hides it, so a field taken over from an older row has to be shown
    // again.
    field->show();
    if (type_ != u"roulette") {
        auto* remove = new IconButton(
            l.gameRemoveNumber(), kCross, 16, [this, field] { removeLine(fields_.indexOf(field)); }, line);
        remove->setObjectName(QStringLiteral("removeButton"));
        remove->setEnabled(fields_.size() >= 3);
        row->addWidget(remove);
    }
    return line;
}

// Runs after each change of the field list and once at the end of the constructor. The fields must
// leave the old rows first, because a row deletes its children.
void CreateGameDialog::rebuild() {
    // Keep the fields (and what was typed) while their lines are made again.
    for (QLineEdit* f : fields_)
        f->setParent(linesBox_);
    while (QLayoutItem* item = lines_->takeAt(0)) {
        // Deleted later, not now: the remove button whose click led here may sit in this very row
        // and is still handling its signal.
        if (QWidget* w = item->widget())
            w->deleteLater();
        delete item;
    }
    for (qsizetype i = 0; i < fields_.size(); ++i)
        lines_->addWidget(makeLine(i));
    lines_->addStretch(1);
    const int most = gameMostNumbers(type_);
    if (size_)
        size_->setText(QString::number(fields_.size()));
    if (minus_)
        minus_->setEnabled(fields_.size() >= 3);
    if (plus_)
        plus_->setEnabled(fields_.size() < most);
    if (add_)
        add_->setEnabled(fields_.size() < most);
}

// The id and the type are taken by value so that they live in the coroutine across the waits; the
// state is a reference and has to outlive them.
QCoro::Task<> showCreateGameDialog(QWidget* parent, AppState& state, QString conversationId, QString type) {
    const int lines = gameInitialLines(type, state.membersOf(conversationId).size());
    // Looked up before the wait, while the parent can still be used; the pointer turns null if the
    // bar's host goes away meanwhile.
    QPointer<SnackBarHost> host = parent ? SnackBarHost::of(parent) : nullptr;
    // However it closes, the keyboard goes on where it was (the composer).
    FocusReturn focus;
    QCoro::Task<std::optional<QStringList>> creating = dialogResult<QStringList>(
        new CreateGameDialog(type, lines, parent), [](CreateGameDialog& d) { return *d.result(); });
    const std::optional<QStringList> results = co_await std::move(creating);
    focus.giveBack();
    if (!results)
        co_return;
    try {
        co_await state.createGame(conversationId, *results, type);
    } catch (...) {
        if (host)
            host->showBar(errorText(std::current_exception(), L10n::current().unknownError()));
    }
}

} // namespace velmora
