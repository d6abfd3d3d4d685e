#pragma once

// The translation part of the state: asking the server for translations of others' messages and holding
// announcements until their translation arrives. Owns the announcement holds.

#include "clock.h"
#include "models.h"

#include <QCoro/QCoroTask>
#include <QMap>
#include <map>

#include <optional>

namespace velmora {

class AppState;
class StateNotices;

class StateTranslations {
public:
    StateTranslations(AppState& state, StateNotices& notices);
    StateTranslations(const StateTranslations&) = delete;
    StateTranslations& operator=(const StateTranslations&) = delete;

    // The operations AppState hands over (documented there).
    bool wantsTranslation(const Message& message) const;
    QCoro::Task<> translateMissing(QString conversationId, QList<Message> messages);
    void holdForTranslation(const Message& message);
    QCoro::Task<> checkTranslation();
    void onTranslated(const QJsonObject& data);

private:
    // Stores translations (seq -> text, made for `language`) into the held messages, the cache and the
    // list's preview.
    void applyTranslations(const QString& conversationId, const QMap<qint64, QString>& translations,
                           const QString& language);

    AppState& state_;
    StateNotices& notices_;
    std::map<quint64, TimerHandle> translationHolds_;
    quint64 nextTranslationHold_ = 0;
};

} // namespace velmora
