/*
 * Turns the stored filter text and numeric flags of the file dialogs into Qt name filters and
 * dialog settings, and joins several chosen files into one answer string. Each function works only
 * on its arguments and keeps no state.
 */
#include "utility/dialogs/FileDialogRules.h"

#include "platform/vbrt/VbRuntime.h"

#include <QFileInfo>

namespace tn::dialogs {

QStringList nameFilters(const QString& filter) {
    QStringList out;
    const QStringList parts = filter.split(QLatin1Char('|'));
    // Parts are read in description and pattern pairs; an unpaired last part is ignored.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString description = parts[i].trimmed();
        QStringList patterns;
        for (const QString& p : parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            const QString t = p.trimmed();
            if (!t.isEmpty())
                patterns << (t == QLatin1String("*.*") ? QStringLiteral("*") : t);
        }
        if (patterns.isEmpty())
            continue;
        // The patterns as written, semicolons included, so "Audio (*.mp3;*.wav)" loses its bracket
        // and gets the space-separated form back.
        const QString own = QLatin1Char('(') + parts[i + 1].trimmed() + QLatin1Char(')');
        if (description.endsWith(own))
            description.chop(own.size());
        description = description.trimmed();
        if (description.isEmpty())
            description = patterns.join(QLatin1Char(' '));
        out << description + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
    }
    return out;
}

FileDialogSetup fileDialogSetup(int32_t flags, bool save) {
    FileDialogSetup s;
    if (save) {
        s.mode = QFileDialog::AnyFile;
        if (!(flags & OverwritePrompt))
            s.options |= QFileDialog::DontConfirmOverwrite;
    } else if (flags & AllowMultiSelect) {
        s.mode = QFileDialog::ExistingFiles;
    } else {
        s.mode = (flags & FileMustExist) ? QFileDialog::ExistingFile : QFileDialog::AnyFile;
    }
    if (flags & NoDereferenceLinks)
        s.options |= QFileDialog::DontResolveSymlinks;
    s.showHidden = (flags & ForceShowHidden) != 0;
    return s;
}

std::optional<int32_t> parseFlags(const QString& text) { return tn::vb::toInt32(text); }

QString multiSelectResult(const QStringList& files) {
    if (files.size() <= 1)
        return files.value(0);
    // The folder comes from the first file only; an empty list gives an empty string. Example:
    // /a/x.png and /a/y.png give /a, NUL, x.png, NUL, y.png.
    QString out = QFileInfo(files.first()).absolutePath();
    for (const QString& f : files)
        out += QChar(u'\0') + QFileInfo(f).fileName();
    return out;
}

} // namespace tn::dialogs
