#pragma once
// Builds language texts and files for the tests with the engine's own writer.
#include "shared/lang/LangFile.h"
#include "tests/support/TestHome.h"

#include <QList>
#include <QPair>
#include <QString>

namespace tn::lang::test {

using Entries = QList<QPair<QString, QString>>;

// A language text with the header for lcid and name, the entries in order, and a comment that brings it to
// the size a language file needs.
inline QString langText(int lcid, const QString& name, const Entries& entries) {
    QString text = headerLine(lcid, name);
    for (const auto& [key, value] : entries)
        text += QStringLiteral("\r\n") + key + u'=' + value;
    text += QStringLiteral("\r\n; ") + QString(kMinSourceChars, u'-');
    return text;
}

inline void writeLang(const QString& path, const QString& text) {
    bool ok = false;
    const QByteArray bytes = encodeLangText(text, int32_t(text.toUtf8().size()), 0, &ok);
    if (!ok)
        throw std::runtime_error("language text too short");
    tn::test::writeFile(path, bytes);
}

inline void writeLang(const QString& path, int lcid, const QString& name, const Entries& entries) {
    writeLang(path, langText(lcid, name, entries));
}

} // namespace tn::lang::test
