// The forms scripts/check-co-await lets through. Read by the check, never compiled. The words
// co_await f(a ? b : c) in a comment are not code.

#define AWAIT_TWICE(x) co_await f(x + 1) + co_await f(x)

struct Future {
    // Here the keyword is part of an operator's name: it declares how a Future is awaited and
    // suspends nothing.
    auto operator co_await() const { return Awaiter{state_.get()}; }
};

QCoro::Task<int> allowed(Api& api, Store* store, std::optional<int>& out, Kind kind) {
    co_await api.ready();
    co_await task;
    co_await std::move(task);
    co_await std::move(this->task_);
    // The conditional only picks an argument for a call whose task is stored; the await follows in
    // a statement of its own.
    QCoro::Task<QJsonValue> loading = api.getJson(QByteArray("/x") + "/y", cond ? a : b);
    const QJsonValue v = co_await std::move(loading);
    const std::optional<QHash<QString, QString>> early = co_await store->readMany(keys);
    auto [first, second] = co_await pair(this, 3, -1, 2.5, 50ms, true, nullptr, std::nullopt, Kind::big,
                                         std::move(name), std::move(a.b), *pointer, *this, &value, &Foo::changed,
                                         this->member_, obj.field, ptr->field);
    const auto& kept = co_await api.get<QList<int>>(path);
    out = co_await api.count();
    this->count_ = co_await api.count();
    *out = co_await api.count();
    if (co_await api.ready())
        co_await api.go();
    else
        co_await api.stop();
    if (!co_await api.ready())
        co_return 0;
    // The condition is awaited anew before each pass.
    while (co_await api.more()) {
    }
    while (!co_await api.done()) {
    }
    // The loop ends at the first empty optional; a chunk that holds zero bytes still enters the
    // body.
    while (const std::optional<QByteArray> chunk = co_await stream->next())
        out = chunk->size();
    if (std::optional<QString> value = co_await read(key))
        co_return value->size();
    const char* text = "co_await f(a ? b : c)";
    const auto lambda = [&](int n) -> QCoro::Task<int> { co_return co_await api.count(n); };
    // The pointer is a parameter because a coroutine copies its parameters into its frame, while
    // captures would stay in this temporary lambda and could be gone when the body resumes.
    spawn([](Api* a) -> QCoro::Task<> {
        co_await a->ready();
    }(&api));
    switch (kind) {
    case Kind::big:
        co_await api.ready();
        break;
    default:
        co_await api.stop();
    }
    co_return co_await api.count();
}
