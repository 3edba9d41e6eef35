#include "servercfg/Prompter.h"

#include <QMessageBox>

namespace tn::servercfg {

void BoxPrompter::message(QWidget* parent, int, const QString& text, const QString& title, BoxIcon icon) {
    QMessageBox::Icon i = QMessageBox::Information;
    if (icon == BoxIcon::Critical)
        i = QMessageBox::Critical;
    else if (icon == BoxIcon::Exclamation)
        i = QMessageBox::Warning;
    else if (icon == BoxIcon::Question)
        i = QMessageBox::Question;
    QMessageBox box(i, title, text, QMessageBox::Ok, parent);
    box.exec();
}

bool BoxPrompter::ask(QWidget* parent, int, const QString& text, const QString& title) {
    return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

} // namespace tn::servercfg
