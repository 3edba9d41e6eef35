/*
 * Holds one language's texts in a table reached by case-folded key, and serves them by number or
 * by position. RefreshLangList decodes every *.lng file in the folder to list its LCID and name.
 * SelectLCID picks one of the listed files, and LoadLangFile fills the table from it through
 * AddText. A replaced text stays behind as a gap until closeGaps removes it, either when gaps grow
 * too many or before a lookup by position. substitute fills the "%k" placeholders for Text and
 * TextObj.
 */
#include "shared/lang/MUI.h"

#include "platform/files/Files.h"
#include "shared/lang/LangFile.h"
#include "shared/lang/UserLocale.h"
#include "platform/places/Places.h"
#include "platform/vbrt/VbRuntime.h"

#include <QDir>
#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace tn::lang {

namespace {

QString folded(const QString& key) {
    return key.toCaseFolded();
}

// VB's text form of a value; false for a value that has none (no value at all, or an object).
bool textForm(const QVariant& v, QString* out) {
    // An invalid variant has no text form, so the placeholder it would fill stays in the output as
    // written.
    if (!v.isValid())
        return false;
    switch (v.typeId()) {
    case QMetaType::Bool:
        *out = v.toBool() ? QStringLiteral("True") : QStringLiteral("False");
        return true;
    case QMetaType::QString:
        *out = v.toString();
        return true;
    default:
        break;
    }
    if (!v.canConvert<QString>())
        return false;
    *out = v.toString();
    return true;
}

} // namespace

int32_t clsMUI::UserDefaultLCID() const {
    return userDefaultLcid();
}

QString clsMUI::AvailableLangName(int32_t index) const {
    if (index < 0 || size_t(index) >= langs_.size())
        throw std::out_of_range("language index out of range");
    return langs_[size_t(index)].name;
}

int32_t clsMUI::AvailableLCID(int32_t index) const {
    if (index < 0 || size_t(index) >= langs_.size())
        throw std::out_of_range("language index out of range");
    return langs_[size_t(index)].lcid;
}

void clsMUI::setLangFolder(const QString& folder) {
    QString f = folder.trimmed();
    if (f.isEmpty())
        f = places::resourceDir() + QStringLiteral("/Lang");
    if (!f.endsWith(u'/'))
        f += u'/';
    folder_ = f;
    RefreshLangList();
}

void clsMUI::RefreshLangList() {
    // With no folder set yet, setLangFolder picks the resource folder and calls back here once,
    // now with a non-empty folder.
    if (folder_.isEmpty()) {
        setLangFolder(QString());
        return;
    }
    langs_.clear();
    listed_.clear();
    const QStringList names =
        QDir(folder_).entryList({QStringLiteral("*.lng")}, QDir::Files | QDir::Readable, QDir::Name);
    for (const QString& fileName : names) {
        const QString path = folder_ + fileName;
        const LangText text = parseLangText(lang::DecodeLangFile(path));
        if (!text.valid || !vb::isNumeric(text.lcidField))
            continue;
        // The LCID field is read as a number and rounded half to even, so "1033" gives 1033; a
        // value that does not fit int32 skips the file.
        const double value = vb::roundHalfEven(vb::val(text.lcidField));
        if (!std::isfinite(value) || value < INT32_MIN || value > INT32_MAX)
            continue;
        // A header without a name field lists the language under its file name.
        const QString name = text.hasName ? text.nameField : fileName.chopped(4);
        langs_.push_back({path, int32_t(value), name});
        listed_.insert(int32_t(value));
    }
    // By name, comparing character codes; equal names keep their listing order.
    std::stable_sort(langs_.begin(), langs_.end(),
                     [](const Language& a, const Language& b) { return a.name < b.name; });
}

void clsMUI::setLCID(int32_t lcid) {
    SelectLCID(lcid);
}

bool clsMUI::SelectLCID(int32_t lcid) {
    if (langs_.empty())
        RefreshLangList();
    if (langs_.empty())
        return false;
    const int32_t wanted = lcid ? lcid : UserDefaultLCID();
    // LCID reads 0 until a load succeeds. A failed load keeps the earlier table, because
    // LoadLangFile clears it only after a valid parse.
    lcid_ = 0;
    for (const Language& l : langs_) {
        if (l.lcid != wanted)
            continue;
        if (LoadLangFile(l.path)) {
            lcid_ = wanted;
            return true;
        }
        // Only the first listed file with the wanted LCID is tried; when it does not load, the
        // search moves on to the fallback.
        break;
    }
    // Wanted 1046 with no loadable file tries 2070; any other language that fails tries
    // kEnglishUS.
    const int32_t fallback = wanted == 1046 ? 2070 : kEnglishUS;
    for (const Language& l : langs_) {
        if (l.lcid != fallback)
            continue;
        if (!LoadLangFile(l.path))
            return false;
        lcid_ = fallback;
        return true;
    }
    return false;
}

bool clsMUI::LoadLangFile(const QString& path) {
    const LangText text = parseLangText(lang::DecodeLangFile(path));
    if (!text.valid)
        return false;
    // Entries go through AddText, so a key that appears again later in the file replaces the
    // earlier text.
    clearTable();
    hasTable_ = true;
    table_.reserve(size_t(text.entries.size()));
    for (const LangText::Entry& e : text.entries)
        AddText(e.key, e.text);
    return true;
}

void clsMUI::clearTable() {
    table_.clear();
    position_.clear();
    gaps_ = 0;
    keyList_.clear();
    hasTable_ = false;
}

void clsMUI::AddText(const QString& key, const QString& text) {
    hasTable_ = true;
    const QString k = folded(key);
    // Keys match in any case, while keyList_ keeps the spelling that was added first.
    const auto it = position_.find(k);
    if (it == position_.end()) {
        keyList_.append(key);
    } else {
        // The old entry is only marked, so each added line costs one append; position_ then points
        // at the new entry at the end.
        table_[size_t(it.value())].replaced = true;
        ++gaps_;
    }
    position_.insert(k, qsizetype(table_.size()));
    table_.push_back({key, text});
    // Compaction needs more than 64 gaps that are also over half the table: 130 entries with 66
    // gaps compact (132 > 130), while 140 entries with 66 gaps do not.
    if (gaps_ > 64 && gaps_ * 2 > qsizetype(table_.size()))
        closeGaps();
}

void clsMUI::closeGaps() const {
    if (gaps_ == 0)
        return;
    // Erasing shifts the later entries down, so the index of every surviving key is written into
    // position_ again.
    std::erase_if(table_, [](const Entry& e) { return e.replaced; });
    for (qsizetype i = 0; i < qsizetype(table_.size()); ++i)
        position_.insert(folded(table_[size_t(i)].key), i);
    gaps_ = 0;
}

QString clsMUI::textOf(const QString& key) const {
    const auto it = position_.constFind(folded(key));
    return it == position_.constEnd() ? QString() : table_[size_t(it.value())].text;
}

QString clsMUI::textKey(int32_t number) {
    // Built in place: this runs for every text the programs show.
    char16_t buf[16];
    qsizetype end = 16;
    // The magnitude is taken through qint64, so INT32_MIN negates without overflow.
    quint64 n = number < 0 ? quint64(-qint64(number)) : quint64(number);
    int digits = 0;
    do {
        buf[--end] = char16_t(u'0' + n % 10);
        n /= 10;
        ++digits;
    } while (n || digits < 3);
    if (number < 0)
        buf[--end] = u'-';
    buf[--end] = u'$';
    return QString(reinterpret_cast<const QChar*>(buf + end), 16 - end);
}

QString clsMUI::substitute(const QString& text, const QVariant* params, qsizetype count) {
    if (count == 0 || !text.contains(u'%'))
        return text;
    // One pass over the template: a parameter's own "%1" is never read as a placeholder. "%10" names the
    // tenth parameter when there are ten, else the first followed by "0".
    QString out;
    out.reserve(text.size() + 16);
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        if (c != u'%' || i + 1 >= n || text[i + 1] < u'1' || text[i + 1] > u'9') {
            out += c;
            continue;
        }
        qsizetype end = i + 1;
        while (end < n && end - i <= 9 && text[end].isDigit() && text[end].unicode() < 128)
            ++end;
        bool done = false;
        // The longest digit run that names an existing parameter wins: with three parameters,
        // "%12" reads as the first parameter followed by "2".
        for (qsizetype len = end - i - 1; len > 0 && !done; --len) {
            const qint64 k = QStringView(text).mid(i + 1, len).toLongLong();
            QString value;
            if (k >= 1 && k <= count) {
                if (textForm(params[k - 1], &value)) {
                    out += value;
                    i += len;
                } else {
                    out += QStringView(text).mid(i, len + 1);
                    i += len;
                }
                done = true;
            }
        }
        // When no prefix names a parameter, as with "%9" and two parameters, only the "%" is
        // copied here and the digits follow as plain characters.
        if (!done)
            out += c;
    }
    return out;
}

QString clsMUI::Text(int32_t number, const QVariantList& params) const {
    return hasTable_ ? substitute(textOf(textKey(number)), params.constData(), params.size()) : QString();
}

QString clsMUI::Text(int32_t number, std::initializer_list<QVariant> params) const {
    return hasTable_ ? substitute(textOf(textKey(number)), params.begin(), qsizetype(params.size()))
                     : QString();
}

QString clsMUI::textAt(int32_t position) const {
    // Gaps are closed first, so position n is the n-th live text, counting a replaced text at its
    // new place at the end.
    closeGaps();
    if (!hasTable_ || position < 1 || size_t(position) > table_.size())
        return {};
    return table_[size_t(position - 1)].text;
}

QString clsMUI::TextObj(int32_t position, const QVariantList& params) const {
    return substitute(textAt(position), params.constData(), params.size());
}

QString clsMUI::TextObj(int32_t position, std::initializer_list<QVariant> params) const {
    return substitute(textAt(position), params.begin(), qsizetype(params.size()));
}

void clsMUI::SetText(int32_t number, const QString& text) {
    if (hasTable_)
        AddText(textKey(number), text);
}

bool clsMUI::SaveLangFile(const QString& path, int32_t lcid, const QString& name) const {
    if (!hasTable_)
        return false;
    QString out = headerLine(lcid, name);
    // Each key is written once, with its latest text, in the order it was first added. Line breaks
    // turn back into "||" so each entry stays on one line.
    for (const QString& key : keyList_) {
        QString text = textOf(key);
        text.replace(QLatin1String("\r\n"), QLatin1String("||"));
        out += QLatin1String("\r\n") + key + u'=' + text;
    }
    return files::replaceFile(path, out.toUtf8());
}

bool clsMUI::EncodeLangFile(const QString& sourcePath, const QString& targetPath) const {
    return lang::EncodeLangFile(sourcePath, targetPath);
}

QString clsMUI::DecodeLangFile(const QString& path) const {
    return lang::DecodeLangFile(path);
}

} // namespace tn::lang
