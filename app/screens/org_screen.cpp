#include "org_screen.h"

#include "api.h"
#include "app_icons.h"
#include "app_log.h"
#include "app_state.h"
#include "app_theme.h"
#include "l10n.h"
#include "screens/debounce.h"
#include "screens/screen_kit.h"
#include "screens/snack_bar_host.h"
#include "spawn.h"

#include <QAbstractButton>
#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace velmora {

// ---- Texts and rows
// ----------------------------------------------------------------------------------------

QString departmentNamePath(const QList<Department>& departments, const std::optional<QString>& departmentId) {
    if (!departmentId)
        return {};
    QHash<QString, const Department*> byId;
    for (const Department& d : departments)
        byId.insert(d.id, &d);
    const Department* at = byId.value(*departmentId);
    QStringList names;
    QSet<QString> visited;
    while (at && !visited.contains(at->id)) {
        visited.insert(at->id);
        names.prepend(at->name);
        at = at->parentId ? byId.value(*at->parentId) : nullptr;
    }
    return names.join(QStringLiteral(" / "));
}

bool OrgDirectory::flat() const {
    return !query.isEmpty() || departments.isEmpty();
}

QString OrgDirectory::companyName(const std::optional<QString>& companyId) const {
    if (companies.size() < 2 || !companyId)
        return {};
    for (const Company& c : companies) {
        if (c.id == *companyId)
            return c.name;
    }
    return {};
}

QString OrgDirectory::departmentPath(const std::optional<QString>& departmentId) const {
    const QString path = departmentNamePath(departments, departmentId);
    if (path.isEmpty())
        return path;
    for (const Department& d : departments) {
        if (d.id == *departmentId) {
            const QString company = companyName(d.companyId);
            return company.isEmpty() ? path : company + QStringLiteral(" / ") + path;
        }
    }
    return path;
}

QString OrgDirectory::postsOf(const User& user) const {
    const AppLocalizations& t = L10n::current();
    QStringList lines;
    QString main = departmentPath(user.departmentId);
    if (main.isEmpty())
        main = companyName(user.companyId);
    if (!main.isEmpty())
        lines << main;
    for (const Position& post : user.positions) {
        const QString path = departmentPath(post.departmentId);
        if (path.isEmpty())
            continue;
        lines << (post.jobTitle.isEmpty() ? t.modelConcurrentPostWith(path)
                                          : t.orgConcurrentPostTitled(path, post.jobTitle));
    }
    return lines.join(u'\n');
}

void OrgDirectory::setMembers(const QString& key, QList<User> list) {
    if (!members.contains(key))
        memberKeys << key;
    members.insert(key, std::move(list));
}

QList<OrgRow> OrgDirectory::rows() const {
    QList<OrgRow> rows;
    if (flat()) {
        for (const User& u : people)
            rows << OrgPersonRow{u, 0, std::nullopt};
        return rows;
    }
    QHash<QString, QList<const Department*>> byParent; // "" holds the top departments
    for (const Department& d : departments)
        byParent[d.parentId.value_or(QString())] << &d;
    if (companies.size() < 2) {
        walk(rows, byParent, std::nullopt, 0, std::nullopt);
    } else {
        for (const Company& c : companies) {
            const QString key = QStringLiteral("company:") + c.id;
            rows << OrgDepartmentRow{key, c.name, 0, true};
            if (expanded.contains(key))
                walk(rows, byParent, std::nullopt, 1, c.id);
        }
    }
    rows << OrgDepartmentRow{std::nullopt, L10n::current().orgEveryone(), 0, false};
    if (expanded.contains(kEveryone))
        addPeople(rows, kEveryone, 1, std::nullopt);
    return rows;
}

void OrgDirectory::walk(QList<OrgRow>& rows, const QHash<QString, QList<const Department*>>& byParent,
                        const std::optional<QString>& parent, int depth,
                        const std::optional<QString>& company) const {
    // A department lies on a cycle of parents only when no top department leads to it, so the walk down
    // from the top can never loop.
    for (const Department* d : byParent.value(parent.value_or(QString()))) {
        if (!parent && d->parentId)
            continue;
        if (company && d->companyId != company)
            continue;
        rows << OrgDepartmentRow{d->id, d->name, depth, false};
        if (expanded.contains(d->id)) {
            walk(rows, byParent, d->id, depth + 1, std::nullopt);
            addPeople(rows, d->id, depth + 1, d->id);
        }
    }
}

void OrgDirectory::addPeople(QList<OrgRow>& rows, const QString& key, int depth,
                             const std::optional<QString>& department) const {
    const auto found = members.constFind(key);
    if (found == members.constEnd())
        rows << OrgNoteRow{L10n::current().loading(), depth};
    else if (found->isEmpty())
        rows << OrgNoteRow{L10n::current().orgNoMembers(), depth};
    else
        for (const User& u : *found)
            rows << OrgPersonRow{u, depth, department};
}

// ---- Row views
// ---------------------------------------------------------------------------------------------

namespace {

// A row of the list that reacts to a tap anywhere outside its own buttons.
class RowButton : public QAbstractButton {
public:
    explicit RowButton(QWidget* parent)
        : QAbstractButton(parent) {
        setAttribute(Qt::WA_Hover);
        setFocusPolicy(Qt::TabFocus);
    }
    bool selected = false;
    QSize sizeHint() const override { return layout() ? layout()->sizeHint() : QSize(100, 36); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        if (selected)
            p.fillRect(rect(), ChatColors::of(this).selected);
        else if (underMouse())
            p.fillRect(rect(), themeOf(this).hoverColor);
    }
};

QString rowKey(const OrgDepartmentRow& row) {
    return row.key.value_or(OrgDirectory::kEveryone);
}

} // namespace

// ---- OrgScreen
// ---------------------------------------------------------------------------------------------

OrgScreen::OrgScreen(AppState& state, std::function<void(const PersonDetails&)> onShowPerson,
                     std::function<void(const User&)> onStartChat, QWidget* parent)
    : QWidget(parent)
    , state_(state)
    , onShowPerson_(std::move(onShowPerson))
    , onStartChat_(std::move(onStartChat))
    , language_(L10n::language()) {
    if (state_.me())
        meId_ = state_.me()->id;
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 8, 0, 0);
    layout->setSpacing(6);

    search_ = new QLineEdit(this);
    search_->setObjectName(QStringLiteral("search"));
    search_->setClearButtonEnabled(true);
    search_->addAction(
        QIcon(iconPixmap(icons::search, themeOf(this).scheme.onSurfaceVariant, 20, devicePixelRatioF())),
        QLineEdit::LeadingPosition);
    connect(search_, &QLineEdit::textChanged, this, &OrgScreen::onSearch);
    auto* searchRow = new QHBoxLayout;
    searchRow->setContentsMargins(10, 0, 10, 0);
    searchRow->addWidget(search_);
    layout->addLayout(searchRow);

    pages_ = new QStackedWidget(this);
    addProgressAndErrorPages(pages_, errorText_, retry_);
    connect(retry_, &QPushButton::clicked, this, [this] { spawn(load(), QStringLiteral("directory load")); });

    empty_ = new EmptyPane(icons::search, QString(), pages_);
    empty_->setObjectName(QStringLiteral("empty"));
    pages_->addWidget(empty_);

    scroll_ = new QScrollArea(pages_);
    scroll_->setObjectName(QStringLiteral("rows"));
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    pages_->addWidget(scroll_);
    layout->addWidget(pages_, 1);

    connect(&state_, &AppState::changed, this, &OrgScreen::onStateChanged);
    refresh();
    spawn(load(), QStringLiteral("directory load"));
}

OrgScreen::~OrgScreen() {
    searchTimer_.cancel();
}

void OrgScreen::onStateChanged() {
    if (language_ != L10n::language()) {
        language_ = L10n::language();
        refresh();
        // After the current frame, so the new language shows at once.
        QTimer::singleShot(0, this, [this] { spawn(reload(), QStringLiteral("directory reload")); });
        return;
    }
    std::optional<QString> me = state_.me() ? std::optional(state_.me()->id) : std::nullopt;
    if (me != meId_) {
        meId_ = me;
        rebuildRows();
    }
}

void OrgScreen::onSearch(const QString& text) {
    searchTimer_ = Scheduler::current().singleShot(Debounce::kListSearch, [this, text] {
        directory_.query = text.trimmed();
        spawn(load(), QStringLiteral("directory load"));
    });
}

QCoro::Task<> OrgScreen::load() {
    QPointer<OrgScreen> self(this);
    const quint64 mine = loads_.next();
    language_ = L10n::language();
    loading_ = true;
    error_.reset();
    refresh();
    try {
        QCoro::Task<QList<Department>> askDepartments = state_.api.departments();
        QList<Department> departments = co_await std::move(askDepartments);
        if (!self)
            co_return;
        QCoro::Task<QList<Company>> askCompanies = state_.api.companies();
        QList<Company> companies = co_await std::move(askCompanies);
        if (!self)
            co_return;
        QList<User> people;
        if (!directory_.query.isEmpty() || departments.isEmpty()) {
            UsersQuery query;
            query.query = directory_.query;
            QCoro::Task<QList<User>> askPeople = state_.api.users(query);
            people = co_await std::move(askPeople);
            if (!self)
                co_return;
        }
        // A load that a newer one outran must not replace what the newer one shows.
        if (!loads_.isCurrent(mine))
            co_return;
        directory_.departments = std::move(departments);
        directory_.companies = std::move(companies);
        directory_.people = std::move(people);
    } catch (...) {
        if (!self || !loads_.isCurrent(mine))
            co_return;
        error_ = errorText(std::current_exception(), L10n::current().loadFailed());
    }
    loading_ = false;
    refresh();
}

QCoro::Task<> OrgScreen::reload() {
    QPointer<OrgScreen> self(this);
    co_await load();
    if (!self)
        co_return;
    const QStringList keys = directory_.memberKeys;
    for (const QString& key : keys) {
        try {
            QCoro::Task<bool> storing = storeMembers(key);
            if (!co_await std::move(storing))
                co_return;
            rebuildRows();
        } catch (...) {
            if (!self)
                co_return;
        }
    }
}

void OrgScreen::toggle(const OrgDepartmentRow& row) {
    const QString key = rowKey(row);
    if (directory_.expanded.contains(key)) {
        directory_.expanded.remove(key);
        rebuildRows();
        return;
    }
    directory_.expanded.insert(key);
    rebuildRows();
    if (row.isCompany || directory_.members.contains(key) || loadingMembers_.contains(key))
        return;
    loadingMembers_.insert(key);
    spawn(loadMembers(key), QStringLiteral("members load"));
}

QCoro::Task<bool> OrgScreen::storeMembers(QString key) {
    QPointer<OrgScreen> self(this);
    UsersQuery query;
    if (key != OrgDirectory::kEveryone)
        query.departmentId = key;
    QCoro::Task<QList<User>> asking = state_.api.users(query);
    QList<User> list = co_await std::move(asking);
    if (!self)
        co_return false;
    directory_.setMembers(key, std::move(list));
    co_return true;
}

QCoro::Task<> OrgScreen::loadMembers(QString key) {
    QPointer<OrgScreen> self(this);
    try {
        QCoro::Task<bool> storing = storeMembers(key);
        if (!co_await std::move(storing))
            co_return;
    } catch (...) {
        if (!self)
            co_return;
        directory_.expanded.remove(key);
        SnackBarHost::show(this, L10n::current().orgMembersLoadFailed());
    }
    loadingMembers_.remove(key);
    rebuildRows();
}

void OrgScreen::select(const User& user) {
    selectedId_ = user.id;
    rebuildRows();
    if (onShowPerson_)
        onShowPerson_(PersonDetails{user, directory_.postsOf(user)});
}

void OrgScreen::refresh() {
    const AppLocalizations& t = L10n::current();
    search_->setPlaceholderText(t.orgSearchHint());
    search_->setAccessibleName(t.orgSearchHint());
    retry_->setText(t.retry());
    if (loading_ && directory_.departments.isEmpty() && directory_.people.isEmpty()) {
        pages_->setCurrentIndex(0);
        return;
    }
    if (error_) {
        errorText_->setText(*error_);
        pages_->setCurrentIndex(1);
        return;
    }
    rebuildRows();
}

void OrgScreen::rebuildRows() {
    if (error_ || (loading_ && directory_.departments.isEmpty() && directory_.people.isEmpty()))
        return;
    const QList<OrgRow> rows = directory_.rows();
    if (rows.isEmpty()) {
        static_cast<EmptyPane*>(empty_)->setText(directory_.query.isEmpty() ? L10n::current().orgEmpty()
                                                                            : L10n::current().orgNoResults());
        pages_->setCurrentIndex(2);
        return;
    }
    const int scrollAt = scroll_->verticalScrollBar() ? scroll_->verticalScrollBar()->value() : 0;
    auto* host = new QWidget;
    auto* column = new QVBoxLayout(host);
    column->setContentsMargins(0, 0, 0, 8);
    column->setSpacing(0);
    for (const OrgRow& row : rows) {
        if (const auto* heading = std::get_if<OrgDepartmentRow>(&row)) {
            column->addWidget(departmentTile(*heading));
        } else if (const auto* person = std::get_if<OrgPersonRow>(&row)) {
            column->addWidget(personTile(*person));
        } else {
            const auto& note = std::get<OrgNoteRow>(row);
            auto* label = plainLabel(note.text, host);
            label->setObjectName(QStringLiteral("note"));
            setRoleFont(label, TextRole::bodySmall);
            label->setContentsMargins(20 + 16 * note.depth, 6, 8, 6);
            QPalette pal = label->palette();
            pal.setColor(QPalette::WindowText, themeOf(this).scheme.onSurfaceVariant);
            label->setPalette(pal);
            column->addWidget(label);
        }
    }
    column->addStretch();
    // The old rows go once the event that rebuilt them is over: a row may be the sender of it.
    if (QWidget* old = scroll_->takeWidget())
        old->deleteLater();
    scroll_->setWidget(host);
    rowsHost_ = host;
    scroll_->verticalScrollBar()->setValue(scrollAt);
    pages_->setCurrentIndex(3);
}

QWidget* OrgScreen::departmentTile(const OrgDepartmentRow& row) {
    const QString key = rowKey(row);
    auto* tile = new RowButton(nullptr);
    tile->setObjectName(QStringLiteral("heading:") + key);
    tile->setAccessibleName(row.name);
    auto* line = new QHBoxLayout(tile);
    line->setContentsMargins(10 + 16 * row.depth, 8, 10, 8);
    line->setSpacing(6);
    const bool open = directory_.expanded.contains(key);
    line->addWidget(new AppIcon(open ? icons::chevronDown : icons::chevronRight, 18,
                                themeOf(this).scheme.onSurfaceVariant, tile));
    auto* name = new ElidedLabel(row.name, tile);
    QFont font = themeFont(this, TextRole::titleSmall);
    name->setFont(font);
    line->addWidget(name, 1);
    connect(tile, &QAbstractButton::clicked, this, [this, row] { toggle(row); });
    return tile;
}

QWidget* OrgScreen::personTile(const OrgPersonRow& row) {
    const User& user = row.user;
    const bool isMe = meId_ && *meId_ == user.id;
    const AppTheme& theme = themeOf(this);
    auto* tile = new RowButton(nullptr);
    tile->setObjectName(QStringLiteral("person:") + user.id);
    tile->setAccessibleName(user.displayName);
    tile->selected = selectedId_ && *selectedId_ == user.id;
    auto* line = new QHBoxLayout(tile);
    line->setContentsMargins(12 + 16 * row.depth, 6, 4, 6);
    line->setSpacing(10);
    line->addWidget(new PersonAvatar(state_, user.id, user.displayName, user.avatarVersion, 34, false, tile));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    auto* nameLine = new QHBoxLayout;
    nameLine->setSpacing(6);
    auto* name = new ElidedLabel(user.displayName, tile);
    name->setObjectName(QStringLiteral("name"));
    setRoleFont(name, TextRole::bodyLarge);
    nameLine->addWidget(name, 0);
    if (isMe) {
        auto* badge = plainLabel(L10n::current().chatMe(), tile);
        badge->setObjectName(QStringLiteral("meBadge"));
        QColor soft = theme.scheme.primary;
        soft.setAlphaF(0.12);
        badge->setStyleSheet(
            QStringLiteral("QLabel { color: %1; background: %2; border-radius: 6px;"
                           " padding: 1px 6px; }")
                .arg(theme.scheme.primary.name(QColor::HexArgb), soft.name(QColor::HexArgb)));
        setRoleFont(badge, TextRole::labelSmall);
        nameLine->addWidget(badge, 0);
    }
    nameLine->addStretch(1);
    texts->addLayout(nameLine);
    const QString title = user.titleIn(row.department.value_or(QString()));
    if (!title.isEmpty()) {
        auto* sub = new ElidedLabel(title, tile);
        sub->setObjectName(QStringLiteral("title"));
        setRoleFont(sub, TextRole::bodySmall);
        QPalette pal = sub->palette();
        pal.setColor(QPalette::WindowText, theme.scheme.onSurfaceVariant);
        sub->setPalette(pal);
        texts->addWidget(sub);
    }
    line->addLayout(texts, 1);
    if (isMe) {
        line->addSpacing(48);
    } else {
        auto* chat = new QToolButton(tile);
        chat->setObjectName(QStringLiteral("startChat"));
        chat->setToolTip(L10n::current().orgStartChat());
        chat->setAccessibleName(L10n::current().orgStartChat());
        chat->setIcon(QIcon(iconPixmap(icons::chat, theme.scheme.onSurfaceVariant, 20, devicePixelRatioF())));
        chat->setIconSize(QSize(20, 20));
        chat->setFixedSize(40, 40);
        connect(chat, &QToolButton::clicked, this, [this, user] {
            if (onStartChat_)
                onStartChat_(user);
        });
        line->addWidget(chat);
    }
    connect(tile, &QAbstractButton::clicked, this, [this, user] { select(user); });
    return tile;
}

} // namespace velmora
