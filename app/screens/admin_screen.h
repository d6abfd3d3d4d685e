#pragma once

// User administration: the organisation's accounts for an administrator.

#include <QWidget>

namespace velmora {

class AppState;

class AdminScreen : public QWidget {
    Q_OBJECT
public:
    explicit AdminScreen(AppState& state, QWidget* parent = nullptr);

private:
    AppState& state_;
};

} // namespace velmora
