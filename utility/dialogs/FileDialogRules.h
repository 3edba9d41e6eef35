#pragma once
// How the stored inputs of the file dialogs become Qt dialog settings: the filter text ("description|pattern|
// description|pattern", patterns separated by ";") and the numeric flags of the open and save dialogs.
#include <QFileDialog>
#include <QStringList>
#include <cstdint>
#include <optional>

namespace tn::dialogs {

// Flag bits the dialogs honour.
enum FileDialogFlag : int32_t {
    OverwritePrompt = 0x2,
    AllowMultiSelect = 0x200,
    FileMustExist = 0x1000,
    NoDereferenceLinks = 0x100000,
    ForceShowHidden = 0x10000000,
};

struct FileDialogSetup {
    QFileDialog::FileMode mode = QFileDialog::AnyFile;
    QFileDialog::Options options;
    bool showHidden = false;
};

// Qt name filters for a filter text: "Audio (*.mp3;*.wav)|*.mp3;*.wav" gives "Audio (*.mp3 *.wav)". A
// description that already ends with its patterns in brackets is not repeated; "*.*" matches every name; a
// description without a pattern is dropped.
QStringList nameFilters(const QString& filter);
FileDialogSetup fileDialogSetup(int32_t flags, bool save);
// A flags text in decimal or "&H" hexadecimal; nullopt when it is not a 32-bit number.
std::optional<int32_t> parseFlags(const QString& text);
// The answer of a dialog that may return several files: one file as its path; several as the folder followed by
// the names, each ended by a NUL character except the last.
QString multiSelectResult(const QStringList& files);

} // namespace tn::dialogs
