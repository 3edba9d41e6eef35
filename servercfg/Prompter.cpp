/*
 * Shows the utility's messages and Yes/No questions as modal Qt message boxes. Both BoxPrompter
 * methods build and run the box through one helper that sets plain-text format. The language
 * number is ignored here, because the text passed in is already the one shown.
 */
#include "servercfg/Prompter.h"

#include <QMessageBox>

namespace tn::servercfg {

namespace {

// Logins and library texts reach these boxes: shown as written, never read as markup.
int run(QMessageBox::Icon icon, const QString& title, const QString& text, QMessageBox::StandardButtons buttons,
        QWidget* parent) {
    QMessageBox box(icon, title, text, buttons, parent);
    box.setTextFormat(Qt::PlainText);
    return box.exec();
}

} // namespace

void BoxPrompter::message(QWidget* parent, int, const QString& text, const QString& title, BoxIcon icon) {
    // Information is the fallback, so any icon not matched below shows as Information.
    QMessageBox::Icon i = QMessageBox::Information;
    if (icon == BoxIcon::Critical)
        i = QMessageBox::Critical;
    else if (icon == BoxIcon::Exclamation)
        i = QMessageBox::Warning;
    else if (icon == BoxIcon::Question)
        i = QMessageBox::Question;
    run(i, title, text, QMessageBox::Ok, parent);
}

bool BoxPrompter::ask(QWidget* parent, int, const QString& text, const QString& title) {
    return run(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, parent) == QMessageBox::Yes;
}

} // namespace tn::servercfg
