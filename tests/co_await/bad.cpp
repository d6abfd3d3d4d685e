// Each form scripts/check-co-await refuses, once. Read by the check, never compiled.

QCoro::Task<> refused(AppState* state, QString id, bool ofUser, QList<int>& got, SharedFuture<int> f) {
    // The await sits in both arms of a conditional, so ofUser decides which call is made and
    // suspended on.
    const auto bytes = ofUser ? co_await state->userAvatar(id)
                              : co_await state->roomAvatar(id);
    const QJsonObject o = answerObject(co_await getJson(path));
    // The awaited value is used inside a larger expression, as the object of has_value().
    state->pinSet = (co_await state->readKey(key)).has_value();
    got << co_await f;
    // When the awaited value is false, || skips the test of self.
    if (!co_await std::move(asking) || !self)
        co_return;
    co_await getJson(path + "/avatar");
    co_await state->write(QStringLiteral("key"), value);
    co_await dialogResult<bool>(dialog, [](QDialog&) { return true; });
    co_await showMenu(this, {first, second});
    co_await ++it;
    co_await Scheduler::current().sleep(delay);
    const Pair pair{co_await first(), 1};
    for (const int item : co_await items())
        got << item;
}
