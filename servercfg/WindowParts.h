#pragma once
// Helpers of the management window's source files: controls named as the window's design names them.
#include <QString>
#include <QWidget>

namespace tn::servercfg {

template <class T> T* named(QWidget* parent, const QString& name, T* w) {
    w->setParent(parent);
    w->setObjectName(name);
    return w;
}

// The name of an element of a control array: "name(i)".
inline QString indexed(const char* name, int i) {
    return QStringLiteral("%1(%2)").arg(QLatin1String(name)).arg(i);
}

// A number in a text, blanks around it allowed.
inline bool isWholeNumber(const QString& text, int* out) {
    bool ok = false;
    const int v = text.trimmed().toInt(&ok);
    if (ok)
        *out = v;
    return ok;
}

} // namespace tn::servercfg
