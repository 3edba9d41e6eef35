#pragma once
// How the utility tells and asks the user: message boxes in the program, a recorder in tests.
#include <QString>

class QWidget;

namespace tn::servercfg {

enum class BoxIcon { Critical, Exclamation, Information, Question };

class Prompter {
public:
    virtual ~Prompter() = default;
    // `number` is the language text shown (0 for a fixed text).
    virtual void message(QWidget* parent, int number, const QString& text, const QString& title,
                         BoxIcon icon) = 0;
    // A Yes/No question; true for Yes.
    virtual bool ask(QWidget* parent, int number, const QString& text, const QString& title) = 0;
};

class BoxPrompter : public Prompter {
public:
    void message(QWidget* parent, int number, const QString& text, const QString& title,
                 BoxIcon icon) override;
    bool ask(QWidget* parent, int number, const QString& text, const QString& title) override;
};

} // namespace tn::servercfg
