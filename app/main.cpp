#include "main.h"

#include "app_host.h"

#include <QWidget>

namespace velmora {

QCoro::Task<> main(QStringList arguments) {
    Q_UNUSED(arguments);
    // Until the roles land, every process shows an empty root view.
    auto* root = new QWidget;
    root->setObjectName(QStringLiteral("rootView"));
    AppHost::instance().runApp(root);
    co_return;
}

} // namespace velmora
