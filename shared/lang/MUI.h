#pragma once
// The language engine: lists the language files of a folder, loads one language by its LCID with a fixed
// fallback, hands out numbered texts with %1..%n parameters, and localizes a window and its controls by
// control text keys. Its authoring side captures a window's texts and writes language texts and files.
//
// The engine keeps no setting of its own: the program reads the stored language and hands it to setLCID().
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <cstdint>
#include <initializer_list>
#include <vector>

class QWidget;

namespace tn::lang {

class clsMUI {
public:
    // The user's default language, from the locale settings (LC_ALL, LC_MESSAGES, LANG).
    int32_t UserDefaultLCID() const;

    // Prefix of the control text keys ("TNSRVCFG" for the server utility, empty for the desktop).
    QString ProjectID() const { return projectId_; }
    void setProjectID(const QString& id) { projectId_ = id; }

    int32_t AvailableLangCount() const { return int32_t(langs_.size()); }
    // Index 0 to count - 1, sorted by language name; another index throws std::out_of_range.
    QString AvailableLangName(int32_t index) const;
    int32_t AvailableLCID(int32_t index) const;

    // The loaded language; 0 when none.
    int32_t LCID() const { return lcid_; }
    // Loads the language (0: the user's default). Brazilian Portuguese (1046) falls back to Portuguese
    // (2070), every other language to US English (1033). When nothing loads, LCID() reads 0 and the earlier
    // texts stay.
    void setLCID(int32_t lcid);

    // The folder of the *.lng files, ending in "/". Setting it lists the folder; an empty value means the
    // Lang folder of the program's resources.
    QString LangFolder() const { return folder_; }
    void setLangFolder(const QString& folder);

    // The text at a position (1-based) of the text table, parameters substituted; empty when there is none.
    QString TextObj(int32_t position, const QVariantList& params) const;
    QString TextObj(int32_t position, std::initializer_list<QVariant> params = {}) const;
    // The text of key "$" + number (at least three digits: $007, $142, $1234), with "%k" replaced by the k-th
    // parameter in one pass over the text; empty when the key is missing.
    QString Text(int32_t number, const QVariantList& params) const;
    QString Text(int32_t number, std::initializer_list<QVariant> params = {}) const;
    // Adds or replaces the text of a number's key; does nothing while no text table exists.
    void SetText(int32_t number, const QString& text);

    // Applies the loaded texts to the window and its controls; a key without text leaves the property alone.
    void SetFormLang(QWidget* window) const;
    // Stores the window's current non-empty texts under their control text keys.
    void CaptureFormData(QWidget* window);

    // Writes the text table as a language text (keys in first-insertion order). False when there is no
    // table or the file could not be written; an existing file is replaced only by a complete new one.
    bool SaveLangFile(const QString& path, int32_t lcid, const QString& name) const;
    void RefreshLangList();
    bool IsAvailable(int32_t lcid) const { return listed_.contains(lcid); }
    bool EncodeLangFile(const QString& sourcePath, const QString& targetPath) const;
    QString DecodeLangFile(const QString& path) const;

private:
    struct Entry {
        QString key;
        QString text;
        bool replaced = false; // a later text of the same key stands at the end
    };
    struct Language {
        QString path;
        int32_t lcid = 0;
        QString name;
    };

    static QString textKey(int32_t number);
    // The text stored under a key (any case); empty when missing.
    QString textOf(const QString& key) const;
    // Adds or replaces a text under a key, creating the table when absent.
    void AddText(const QString& key, const QString& text);
    bool SelectLCID(int32_t lcid);
    bool LoadLangFile(const QString& path);
    static QString substitute(const QString& text, const QVariant* params, qsizetype count);
    QString textAt(int32_t position) const;
    void clearTable();
    void closeGaps() const;

    bool hasTable_ = false;
    // Position order: a replaced text moves to the end. Replaced entries stay behind as gaps until the next
    // position lookup or until they are half the table, so a file full of repeated keys still loads in one
    // pass.
    mutable std::vector<Entry> table_;
    mutable QHash<QString, qsizetype> position_; // case-folded key -> index in table_
    mutable qsizetype gaps_ = 0;
    QStringList keyList_;    // first spelling of every key, in first-insertion order
    std::vector<Language> langs_;
    QSet<int32_t> listed_;
    int32_t lcid_ = 0;
    QString folder_;
    QString projectId_;
};

} // namespace tn::lang
