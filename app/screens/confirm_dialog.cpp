#include "confirm_dialog.h"

#include "l10n.h"

#include <QCoro/QCoroSignal>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

namespace velmora {

DialogWaiter::DialogWaiter(QDialog* dialog) {
    connect(dialog, &QDialog::finished, this, &DialogWaiter::ended);
    connect(dialog, &QObject::destroyed, this, [this] { emit ended(QDialog::Rejected); });
}

QCoro::Task<int> showDialog(QDialog* dialog) {
    auto waiter = std::make_unique<DialogWaiter>(dialog);
    dialog->open();
    const int result = co_await qCoro(waiter.get(), &DialogWaiter::ended);
    co_return result;
}

QCoro::Task<bool> confirm(QWidget* parent, QString title, QString text, QString yesLabel, QString noLabel,
                          bool danger) {
    QPointer<QDialog> dialog = new QDialog(parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    dialog->setWindowTitle(title);
    dialog->setAccessibleName(title);
    auto* layout = new QVBoxLayout(dialog);
    auto* heading = new QLabel(title, dialog);
    heading->setTextFormat(Qt::PlainText);
    QFont headingFont = heading->font();
    headingFont.setPointSizeF(headingFont.pointSizeF() * 1.3);
    headingFont.setWeight(QFont::DemiBold);
    heading->setFont(headingFont);
    auto* body = new QLabel(text, dialog);
    body->setTextFormat(Qt::PlainText);
    body->setWordWrap(true);
    layout->addWidget(heading);
    layout->addWidget(body);
    auto* buttons = new QDialogButtonBox(dialog);
    auto* no = buttons->addButton(noLabel.isEmpty() ? L10n::current().cancel() : noLabel,
                                  QDialogButtonBox::RejectRole);
    no->setFlat(true);
    no->setAutoDefault(false);
    auto* yes = buttons->addButton(yesLabel, QDialogButtonBox::AcceptRole);
    yes->setObjectName(QStringLiteral("filled"));
    yes->setProperty("danger", danger);
    yes->setDefault(true);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(buttons);

    const int result = co_await showDialog(dialog);
    if (dialog)
        dialog->deleteLater();
    co_return result == QDialog::Accepted;
}

} // namespace velmora
