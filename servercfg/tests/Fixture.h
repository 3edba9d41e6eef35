#pragma once
// A management window over a fresh home: the build's language files and library template, our own service
// backend, the built tnserver, the control link of the settings in use, and a prompter that records what the user was told.
#include "servercfg/MainWindow.h"
#include "servercfg/Prompter.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

class QWidget;

#include <deque>
#include <memory>

namespace tn::servercfg::test {

struct Told {
    int number = 0;
    QString text;
    BoxIcon icon = BoxIcon::Information;
    bool question = false;
};

class RecordingPrompter : public Prompter {
public:
    void message(QWidget*, int number, const QString& text, const QString&, BoxIcon icon) override;
    bool ask(QWidget*, int number, const QString& text, const QString&) override;
    QList<int> numbers() const;
    QList<Told> told;
    std::deque<bool> answers; // for the questions, in order; No when empty
};

// Ticks or unticks a box, or presses a button, as a user does by the keyboard: it takes the focus, then Space.
void press(QWidget* control);

QString serverProgram();
// A copy of the shared folder (the language files and the web root) at `main`, named by the MainPath setting
// that "/devmode" reads.
void developmentCopy(const QString& main);
// Runs the stock sqlite3 tool on the library and gives its output.
QByteArray sqlite(const QString& sql);
QString libraryPath();

struct Window {
    Window();
    ~Window();
    // Builds and loads the window; false when it would end the program.
    bool open(const QStringList& arguments = {});
    template <class T> T* child(const QString& name) const { return window->findChild<T*>(name); }

    QString controlPath; // the server's control link for the settings in use
    RecordingPrompter prompter;
    std::unique_ptr<MainWindow> window;
};

} // namespace tn::servercfg::test
