/*
 * Shared helpers for desktop windows. The number formatters turn a QVariant into a clamped double
 * and pass it to the textpath formatters. The name checks share one forbidden-character test, and
 * the path helpers split only on "/". IsUsableFolder and LongPath query the file system.
 * CompactPath picks a measure, either pixels in the application font or a character count, and
 * CompactPathWith tries ever shorter candidates until one fits. No state is shared between calls.
 */
#include "desktop/services/Helpers.h"

#include "desktop/services/AppSettings.h"

#include "platform/files/Files.h"
#include "platform/vbrt/VbRuntime.h"
#include "shared/colors/Colors.h"
#include "shared/textpath/TextPath.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QBrush>
#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QTreeWidgetItem>
#include <QWidget>

#include <cmath>
#include <optional>

namespace tn::desktop {

namespace {

// True for every code unit below 32 and for the nine characters listed; everything else passes,
// including any non-ASCII character.
bool forbiddenChar(QChar c) {
    const char16_t u = c.unicode();
    if (u < 32)
        return true;
    switch (u) {
    case u'"':
    case u'*':
    case u'/':
    case u':':
    case u'<':
    case u'>':
    case u'?':
    case u'\\':
    case u'|':
        return true;
    default:
        return false;
    }
}

// A lone surrogate fails isValidUtf16 before any character is tested. An empty name passes here,
// so callers must reject blanks themselves.
bool validChars(const QString& name) {
    if (!name.isValidUtf16())
        return false;
    for (QChar c : name)
        if (forbiddenChar(c))
            return false;
    return true;
}

} // namespace

QString FormatDuration(const QVariant& seconds) {
    const std::optional<double> n = NumberOf(seconds);
    // NaN, infinities, negatives and non-numbers all become 0.
    const double s = n && std::isfinite(*n) && *n > 0 ? *n : 0;
    return tn::textpath::FormatDuration(s);
}

QString FormatSize(const QVariant& bytes, bool octets) {
    const std::optional<double> n = NumberOf(bytes);
    double v = n && std::isfinite(*n) && *n > 0 ? *n : 0;
    // Capped just below the qint64 maximum (about 9.22e18), so the rounded value still fits the
    // cast.
    if (v > 9.2e18)
        v = 9.2e18;
    return tn::textpath::SizeText(static_cast<qint64>(tn::vb::roundHalfEven(v)), octets);
}

QString FormatBitrate(const QVariant& bitsPerSecond) {
    const std::optional<double> n = NumberOf(bitsPerSecond);
    // Unlike the two above, a negative or non-finite number is passed on unchanged; only a
    // non-number becomes 0.
    return tn::textpath::FormatBitrate(n ? *n : 0.0);
}

void SelectAllAndFocus(QWidget* control) {
    if (!control)
        return;
    // The casts are tried in turn; a widget of none of these kinds returns before the focus moves.
    if (auto* line = qobject_cast<QLineEdit*>(control))
        line->selectAll();
    else if (auto* text = qobject_cast<QTextEdit*>(control))
        text->selectAll();
    else if (auto* plain = qobject_cast<QPlainTextEdit*>(control))
        plain->selectAll();
    else if (auto* spin = qobject_cast<QAbstractSpinBox*>(control))
        spin->selectAll();
    else
        return;
    control->setFocus(Qt::OtherFocusReason);
}

QString FileNamePart(const QString& path) {
    // Only "/" separates, so a "\" stays part of the name: "a/b/c.txt" gives "c.txt".
    const qsizetype p = path.lastIndexOf(u'/');
    return p < 0 ? path : path.mid(p + 1);
}

QString FolderOf(const QString& path) {
    const qsizetype p = path.lastIndexOf(u'/');
    // Keeps the trailing slash: "a/b/c.txt" gives "a/b/", and "c.txt" gives "".
    return p < 0 ? QString() : path.left(p + 1);
}

bool IsValidFileName(const QString& name) {
    // The untrimmed name is checked, so a tab around the name fails as a control character, while
    // spaces pass.
    return !name.trimmed().isEmpty() && validChars(name);
}

bool IsValidFolderName(const QString& name) {
    const QString t = name.trimmed();
    // The trimmed text is tested for the dot, so " .x" fails just like ".x".
    return !t.isEmpty() && !t.startsWith(u'.') && validChars(t);
}

QString DQuote(const QString& text) {
    return u'"' + text + u'"';
}

bool IsUsableFolder(const QString& path) {
    QString p = path.trimmed();
    if (p.isEmpty() || !p.startsWith(u'/'))
        return false;
    if (p.size() > 1 && p.endsWith(u'/'))
        p.chop(1);
    const QFileInfo info(p);
    if (info.exists())
        return info.isDir();
    if (info.isSymLink())
        return false; // a link to nowhere
    // QDir::mkdir creates one level only, so a path with a missing parent fails. The probe folder
    // is removed again so the check leaves nothing behind.
    if (!QDir().mkdir(p))
        return false;
    QDir().rmdir(p);
    return true;
}

void SetListItemColor(QTreeWidgetItem* item, qint32 color) {
    if (!item)
        return;
    const QBrush brush(tn::color::toQColor(color));
    // A row with no columns still gets column 0 coloured.
    for (int c = 0; c < qMax(1, item->columnCount()); ++c)
        item->setForeground(c, brush);
}

void MakeTopMost(QWidget* window) {
    if (!window)
        return;
    window->setAttribute(Qt::WA_ShowWithoutActivating);
    // When the flag is already set, the hide-and-show is skipped. The window is shown again at
    // once only if it was visible before.
    if (!(window->windowFlags() & Qt::WindowStaysOnTopHint)) {
        const bool shown = window->isVisible();
        window->setWindowFlag(Qt::WindowStaysOnTopHint, true); // hides the window
        if (shown)
            window->show();
    }
    window->show();
    window->raise();
}

QString LongPath(const QString& path) {
    QString p = path;
    // Recursive: each call keeps the last component and resolves its parent. For example, "/a"
    // gives LongPath("") + "/" + "a", which is "/a". With a missing "b", "/a/b" gives "/a/".
    if (p.size() > 1 && p.endsWith(u'/'))
        p.chop(1);
    const qsizetype cut = p.lastIndexOf(u'/');
    if (cut < 0 || p == QStringLiteral("/"))
        return p;
    // A dangling link counts as present, so its name is kept.
    const QString name = tn::files::exists(p) || QFileInfo(p).isSymLink() ? p.mid(cut + 1) : QString();
    return LongPath(p.left(cut)) + u'/' + name;
}

QString CompactPathWith(const QString& path, const std::function<bool(const QString&)>& fits) {
    if (fits(path))
        return path;
    const QString dots = QStringLiteral("...");
    const qsizetype cut = path.lastIndexOf(u'/');
    // When there is a slash, the name keeps its leading "/".
    const QString name = cut < 0 ? path : path.mid(cut);
    // A path whose only "/" is at the start skips straight to shortening the name.
    if (cut > 0) {
        // The folders give way from their end, the file name stays whole.
        for (qsizetype keep = cut - 1; keep >= 0; --keep) {
            // For "/usr/local/bin/tool" (cut 14), the tries run from "/usr/local/bi.../tool" down
            // to ".../tool".
            const QString candidate = path.left(keep) + dots + name;
            if (fits(candidate))
                return candidate;
        }
    }
    // Next, the name itself, with its leading "/", is cut from its end, e.g. "/too...", down to
    // one character plus the dots.
    for (qsizetype keep = name.size() - 1; keep > 0; --keep) {
        const QString candidate = name.left(keep) + dots;
        if (fits(candidate))
            return candidate;
    }
    // The last resort is "..." alone, or an empty string when even that does not fit.
    return fits(dots) ? dots : QString();
}

QString CompactPath(const QString& path, int pixelWidth, int maxChars) {
    QString result;
    if (pixelWidth >= 1) {
        const QFontMetrics metrics(QApplication::font());
        result = CompactPathWith(path, [&](const QString& s) { return metrics.horizontalAdvance(s) <= pixelWidth; });
    } else if (maxChars >= 1) {
        // Strictly fewer than maxChars: with maxChars 10, at most 9 characters.
        result = CompactPathWith(path, [&](const QString& s) { return s.size() <= maxChars - 1; });
    } else {
        result = path;
    }
    return tn::textpath::CutAtNul(result);
}

} // namespace tn::desktop
