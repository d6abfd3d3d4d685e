#include "app_host.h"

namespace velmora {

AppHost& AppHost::instance() {
    static AppHost host;
    return host;
}

void AppHost::runApp(QWidget* root) {
    if (root_ && root_ != root)
        root_->deleteLater();
    root_ = root;
    emit rootViewChanged(root);
}

} // namespace velmora
