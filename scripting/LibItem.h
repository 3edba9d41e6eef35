#pragma once
// One library file as a page sees it: a read-only snapshot of its record with display texts, and the dates
// of the file on disk, taken when the item is made.
#include "scripting/Library.h"
#include "vbscript/Host.h"

namespace tn::scripting {

class LibItem : public vbs::HostObject {
public:
    explicit LibItem(AudioItem item);

    const AudioItem& record() const { return item_; }
    // The folder of the path with its trailing "/"; empty when the path has none.
    QString fileLocation() const;
    const QString& dateCreated() const { return created_; }
    const QString& dateModified() const { return modified_; }
    const QString& dateAccessed() const { return accessed_; }

    // A date as the locale's long date, time dropped.
    static QString longDate(const QDateTime& when);

    static const vbs::ClassDesc& describe();

private:
    AudioItem item_;
    QString created_, modified_, accessed_;
};

} // namespace tn::scripting
