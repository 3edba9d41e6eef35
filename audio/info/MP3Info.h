#pragma once
// Stream facts and tag fields of an MP3 file, and the tag write-back of edited fields.
#include "audio/info/HeaderInfo.h"
#include "audio/id3/ID3InfoClass.h"
#include "platform/files/EditedFile.h"

#include <QString>
#include <memory>

namespace tn::audio {

class FileSource;

class ovMP3Info {
public:
    ovMP3Info();
    // Copies would share one tag-fields object; the class is moved, not copied.
    ovMP3Info(const ovMP3Info&) = delete;
    ovMP3Info& operator=(const ovMP3Info&) = delete;
    ovMP3Info(ovMP3Info&&) = default;
    ovMP3Info& operator=(ovMP3Info&&) = default;

    // The tag fields; always an object (empty while nothing is loaded).
    std::shared_ptr<ovID3InfoClass> ID3Info() const { return id3_; }
    // The stream facts; null while nothing is loaded.
    std::shared_ptr<const ovIHeaderInfo> HeaderInfo() const { return loaded() ? header_ : nullptr; }
    QString Mp3File() const { return path_; }
    // Loads the file: an existing path ending in ".mp3" (any case). Anything else leaves the object empty.
    void setMp3File(const QString& path);
    // The same from `file`, the file at `path` opened by the caller (unopened: nothing loads). The
    // caller keeps it; the object keeps no hold on it.
    void setMp3File(const QString& path, FileSource& file);
    bool Loaded() const { return loaded(); }
    // Writes the changed tag fields through `file`, the loaded file opened for its edit (EditedFile.h): its
    // ID3v1 tag and the ID3v2 tag it has, or a new ID3v2 tag when a text does not fit the ID3v1 tag. Not
    // written, with the reason, when nothing is loaded, the file could not be opened or the write failed.
    files::EditResult UpdateID3(files::EditedFile& file);
    QString GenreDesc(qint32 genre) const;
    qint32 GenreIndex(const QString& genre) const;

private:
    bool loaded() const { return !path_.isEmpty(); }
    void ClearInfo();
    void load(const QString& path, FileSource& file);

    QString path_;
    std::shared_ptr<ovID3InfoClass> id3_;
    // The fields as loaded, so a write changes only those the caller changed.
    ovID3InfoClass loadedFields_;
    std::shared_ptr<ovIHeaderInfo> header_;
};

} // namespace tn::audio
