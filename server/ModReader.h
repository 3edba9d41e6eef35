#pragma once
// Module archives (".tnm"): parts of the web site packed as zlib-compressed entries, read whole at server
// start and answered from memory.
#include <QByteArray>
#include <QHash>
#include <QString>

namespace tn::server {

class clsTNMod {
public:
    // Language whose tagged entries ("1031$index.tns") are read; set it before ModFolder.
    qint32 LanguageID() const { return languageId_; }
    void setLanguageID(qint32 id) { languageId_ = id; }

    // Empties the entries and reads every "*.tnm" file of the folder, in name order.
    void setModFolder(const QString& folder);
    // Reads one archive file into the entries; entries taken before a fault stay.
    void readArchive(const QString& path);
    // The same for an archive's bytes.
    void readArchiveBytes(const QByteArray& data);

    // The content for a web path ("/images/a.gif", any letter case); empty when no archive holds it.
    QByteArray ModReadFile(QByteArrayView modPath) const;
    bool ModFileExists(QByteArrayView modPath) const;

    qsizetype entryCount() const { return entries_.size(); }

    // "$images$a.gif" for "/images/a.gif": "/" and "\" become "$", lower case; "$" for an empty path.
    static QByteArray keyOfPath(QByteArrayView modPath);

private:
    qint32 languageId_ = 0;
    QHash<QByteArray, QByteArray> entries_;
};

} // namespace tn::server
