#include "desktop/libdialogs/TagEdits.h"

#include "medialib/root/NFMediaLibrary.h"

#include <QComboBox>
#include <QListWidget>

namespace tn::desktop {

using medialib::ID3TAG_ID;

namespace {

class ComboGenres final : public medialib::GenreListTarget {
public:
    explicit ComboGenres(QComboBox* box) : box_(box) {}
    void clear() override { box_->clear(); }
    void addItem(const QString& text) override { box_->addItem(text); }
    void setItemData(int index, int data) override { box_->setItemData(index, data, Qt::UserRole); }

private:
    QComboBox* box_;
};

class ListGenres final : public medialib::GenreListTarget {
public:
    explicit ListGenres(QListWidget* box) : box_(box) {}
    void clear() override { box_->clear(); }
    void addItem(const QString& text) override { box_->addItem(text); }
    void setItemData(int index, int data) override {
        if (QListWidgetItem* item = box_->item(index))
            item->setData(Qt::UserRole, data);
    }

private:
    QListWidget* box_;
};

} // namespace

TagEditResult applyTagChanges(medialib::NFMediaLibrary& library, const QList<TagTarget>& targets,
                              const TagChanges& changes) {
    TagEditResult result;
    medialib::clsMetaEdit* id3 = library.Id3();
    struct Field {
        ID3TAG_ID tag;
        QString value;
    };
    QList<Field> fields;
    const auto add = [&](ID3TAG_ID tag, const std::optional<QString>& value) {
        if (value)
            fields.append({tag, value->trimmed()});
    };
    add(medialib::TAG_ALBUM, changes.album);
    add(medialib::TAG_ARTIST, changes.artist);
    if (changes.genre) {
        fields.append({medialib::TAG_GENRE, QString::number(*changes.genre)});
        fields.append({medialib::TAG_GENRESTRING, changes.genreDesc.trimmed()});
    }
    add(medialib::TAG_TITLE, changes.title);
    add(medialib::TAG_TRACK, changes.track);
    add(medialib::TAG_YEAR, changes.year);

    for (const TagTarget& target : targets) {
        bool fileFailed = false;
        QString reason;
        for (const Field& f : fields) {
            // By id the file is written first and the row only when the file took the field.
            const bool written = !id3 ? false
                                 : target.id >= 1 ? id3->SetField(target.id, f.tag, f.value)
                                                  : id3->SetField(target.path, f.tag, f.value);
            if (!written) {
                fileFailed = true;
                if (id3 && reason.isEmpty() && !id3->unwritten().isEmpty())
                    reason = id3->unwritten().constFirst().reason;
                if (!result.failedFields.contains(f.tag))
                    result.failedFields.append(f.tag);
                continue;
            }
            if (f.tag == medialib::TAG_ALBUM)
                result.albumWritten = true;
            else if (f.tag == medialib::TAG_ARTIST)
                result.artistWritten = true;
        }
        if (fileFailed) {
            QString name = target.path;
            if (name.isEmpty() && target.id >= 1)
                name = library.LibData(target.id, medialib::LIB_FILEPATH).toString();
            result.unwritten.append({name.isEmpty() ? QString::number(target.id) : name, reason});
        }
        if (changes.rating && target.id >= 1 &&
            !library.setLibData(target.id, medialib::LIB_RATING, *changes.rating))
            result.ratingFailed = true;
    }
    return result;
}

void fillGenreList(medialib::NFMediaLibrary& library, QComboBox* box, bool addEmpty255) {
    if (!box || !library.Id3())
        return;
    ComboGenres target(box);
    library.Id3()->fillGenreList(&target, addEmpty255);
}

void fillGenreList(medialib::NFMediaLibrary& library, QListWidget* box, bool addEmpty255) {
    if (!box || !library.Id3())
        return;
    ListGenres target(box);
    library.Id3()->fillGenreList(&target, addEmpty255);
}

} // namespace tn::desktop
