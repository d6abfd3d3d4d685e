// Automatic translation of other people's messages into the interface language, by the server: requested
// in batches, pushed by the server on its own, and awaited by announcements for a short while.

#include "app_state_translations.h"

#include "app_state.h"
#include "app_state_conversations.h"
#include "app_state_messages.h"
#include "secure_store.h"

#include "app_error.h"
#include "json_kit.h"
#include "l10n.h"
#include "message_log.h"

#include <QDebug>

namespace velmora {

namespace {

void logTranslationFailure(const QString& phrase) {
    qWarning().noquote() << phrase + exceptionTypeName(std::current_exception());
}

QString heldKey(const QString& conversationId, qint64 seq) {
    return conversationId + QLatin1Char('/') + QString::number(seq);
}

QString requestKey(const QString& conversationId, qint64 seq, const QString& language) {
    return heldKey(conversationId, seq) + QLatin1Char('/') + language;
}

// A failed batch paused every request and the pause has not run out.
bool paused(const std::optional<QDateTime>& until) {
    return until && Clock::current().now() < *until;
}

} // namespace

StateTranslations::StateTranslations(AppState& state, StateNotices& notices)
    : state_(state)
    , notices_(notices) {}

bool StateTranslations::wantsTranslation(const Message& message) const {
    if (!state_.translationAvailable || message.kind != u"text" || message.shownTranslation())
        return false;
    if (state_.me() && message.senderId && *message.senderId == state_.me()->id)
        return false;
    // A message without a language counts as foreign.
    if (message.lang && *message.lang == L10n::language())
        return false;
    return !message.body.isEmpty();
}

QCoro::Task<> StateTranslations::checkTranslation() {
    const QPointer<AppState> self(&state_);
    bool available = false;
    try {
        QCoro::Task<bool> asking = state_.api.translationAvailable();
        available = co_await std::move(asking);
    } catch (...) {
        logTranslationFailure(QStringLiteral("translation check failed: "));
        co_return;
    }
    if (!self || available == state_.translationAvailable)
        co_return;
    state_.translationAvailable = available;
    notices_.notify(StateChanges::ofSession());
}

QCoro::Task<> StateTranslations::translateMissing(QString conversationId, QList<Message> messages) {
    if (paused(state_.translationPauseUntil))
        co_return;
    const QString language = L10n::language();
    // Marked before the first request, so a second call for the same messages does not ask again.
    QList<qint64> seqs;
    for (const Message& message : std::as_const(messages)) {
        if (!wantsTranslation(message))
            continue;
        const QString key = requestKey(conversationId, message.seq, language);
        if (state_.translationsRequested.contains(key))
            continue;
        state_.translationsRequested.insert(key);
        seqs.append(message.seq);
    }
    const QPointer<AppState> self(&state_);
    // Messages whose batch was never answered into the log become requestable again; otherwise they
    // would stay untranslated for the life of the process.
    auto unmarkFrom = [&](qsizetype first) {
        for (qsizetype i = first; i < seqs.size(); ++i)
            state_.translationsRequested.remove(requestKey(conversationId, seqs.at(i), language));
    };
    for (qsizetype start = 0; start < seqs.size(); start += AppState::kTranslationBatch) {
        // A batch that failed meanwhile, in this call or another, holds back every later batch too.
        if (paused(state_.translationPauseUntil)) {
            unmarkFrom(start);
            co_return;
        }
        const QList<qint64> batch = seqs.mid(start, AppState::kTranslationBatch);
        QMap<qint64, QString> answer;
        bool failed = false;
        try {
            QCoro::Task<QMap<qint64, QString>> asking = state_.api.translate(conversationId, batch);
            answer = co_await std::move(asking);
        } catch (...) {
            logTranslationFailure(QStringLiteral("translation failed: "));
            failed = true;
        }
        if (!self)
            co_return;
        if (failed) {
            unmarkFrom(start);
            state_.translationPauseUntil =
                Clock::current().now().addMSecs(AppState::kTranslationPause.count());
            co_return;
        }
        if (L10n::language() != language) {
            // Made for a language no longer shown: dropped.
            unmarkFrom(start);
            co_return;
        }
        applyTranslations(conversationId, answer, language);
    }
}

void StateTranslations::onTranslated(const QJsonObject& data) {
    const QString language = json::string(data, "lang");
    if (language != L10n::language())
        return;
    const QString conversationId = json::string(data, "conversation_id");
    const qint64 seq = json::integer(data, "seq");
    const QString text = json::string(data, "text");
    applyTranslations(conversationId, QMap<qint64, QString>{{seq, text}}, language);
    const auto waiting = state_.awaitingTranslation.take(heldKey(conversationId, seq));
    if (waiting)
        waiting(text);
}

void StateTranslations::applyTranslations(const QString& conversationId,
                                          const QMap<qint64, QString>& translations,
                                          const QString& language) {
    const std::shared_ptr<MessageLog>* held = state_.logs.find(conversationId);
    if (!held || !*held || translations.isEmpty())
        return;
    MessageLog& log = **held;
    QList<Message> translated;
    for (const auto& [seq, message] : log.bySeq) {
        const auto text = translations.constFind(seq);
        if (text != translations.constEnd())
            translated.append(message.translatedAs(*text, language));
    }
    if (translated.isEmpty())
        return;
    log.merge(translated);
    state_.messages_->remember(conversationId, translated);
    bool changed = notices_.recordLog(conversationId, log);
    // Only the translation of the conversation's last message becomes its preview.
    QList<ConversationSummary> list = state_.conversations;
    for (ConversationSummary& entry : list) {
        if (entry.id != conversationId)
            continue;
        const auto text = translations.constFind(entry.lastSeq);
        if (text != translations.constEnd())
            entry.preview = previewText(QStringLiteral("text"), *text);
    }
    changed = state_.conversations_->takeList(std::move(list)) || changed;
    if (changed)
        notices_.emitChanged();
}

void StateTranslations::holdForTranslation(const Message& message) {
    if (!wantsTranslation(message)) {
        state_.raiseAnnouncement(message);
        return;
    }
    const QString key = heldKey(message.conversationId, message.seq);
    const QPointer<AppState> self(&state_);
    // Whichever comes first, the translation or the time limit, announces; the other finds this set.
    const auto announced = std::make_shared<bool>(false);
    const auto announce = [self, key, announced](const Message& shown) {
        if (!self || self->disposed || *announced)
            return;
        *announced = true;
        self->awaitingTranslation.remove(key);
        self->raiseAnnouncement(shown);
    };
    state_.awaitingTranslation.insert(key, [announce, message](const QString& text) {
        announce(message.translatedAs(text, L10n::language()));
    });
    const quint64 hold = ++nextTranslationHold_;
    translationHolds_[hold] =
        Scheduler::current().singleShot(AppState::kTranslationHold, [self, this, hold, announce, message] {
            announce(message);
            if (self)
                translationHolds_.erase(hold);
        });
}

// ---- The state's operations of this area ------------------------------------------------------------

bool AppState::wantsTranslation(const Message& message) const {
    return translations_->wantsTranslation(message);
}

QCoro::Task<> AppState::translateMissing(QString conversationId, QList<Message> messages) {
    return translations_->translateMissing(std::move(conversationId), std::move(messages));
}

void AppState::holdForTranslation(const Message& message) {
    translations_->holdForTranslation(message);
}

QCoro::Task<> AppState::checkTranslation() {
    return translations_->checkTranslation();
}

void AppState::onTranslated(const QJsonObject& data) {
    translations_->onTranslated(data);
}

} // namespace velmora
