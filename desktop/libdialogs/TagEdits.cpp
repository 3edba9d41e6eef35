#include "desktop/libdialogs/TagEdits.h"

#include "desktop/services/WindowServices.h"
#include "medialib/root/NFMediaLibrary.h"
#include "shared/lang/MUI.h"
#include "utility/controls/WindowText.h"

#include <QComboBox>
#include <QListWidget>

#include <algorithm>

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

    UnwrittenFiles unwritten;
    for (const TagTarget& target : targets) {
        QString name = target.path;
        if (name.isEmpty() && target.id >= 1)
            name = library.LibData(target.id, medialib::LIB_FILEPATH).toString();
        if (name.isEmpty())
            name = QString::number(target.id);
        for (const Field& f : fields) {
            // By id the file is written first and the row only when the file took the field.
            const bool written = !id3 ? false
                                 : target.id >= 1 ? id3->SetField(target.id, f.tag, f.value)
                                                  : id3->SetField(target.path, f.tag, f.value);
            if (!written) {
                if (id3)
                    unwritten.note(false, *id3, name);
                else
                    unwritten.add({{name, {}}});
                if (!result.failedFields.contains(f.tag))
                    result.failedFields.append(f.tag);
                continue;
            }
            if (f.tag == medialib::TAG_ALBUM)
                result.albumWritten = true;
            else if (f.tag == medialib::TAG_ARTIST)
                result.artistWritten = true;
        }
        if (changes.rating && target.id >= 1 &&
            !library.setLibData(target.id, medialib::LIB_RATING, *changes.rating))
            result.ratingFailed = true;
    }
    result.unwritten = unwritten.files();
    return result;
}

void UnwrittenFiles::note(bool written, const medialib::clsMetaEdit& editor, const QString& path) {
    if (written)
        return;
    add(editor.unwritten().isEmpty() ? QList<medialib::UnwrittenFile>{{path, {}}} : editor.unwritten());
}

void UnwrittenFiles::add(const QList<medialib::UnwrittenFile>& files) {
    for (const medialib::UnwrittenFile& f : files) {
        const auto known = std::find_if(files_.begin(), files_.end(),
                                        [&](const medialib::UnwrittenFile& u) { return u.path == f.path; });
        if (known == files_.end())
            files_.append(f);
        else if (known->reason.isEmpty())
            known->reason = f.reason;
    }
}

QString UnwrittenFiles::report(const lang::clsMUI* mui, int heading, const QString& english) const {
    QString likely = mui ? mui->Text(7103) : QString();
    if (likely.isEmpty())
        likely = QStringLiteral("not written (the file may be missing, read-only or in use)");
    QStringList lines;
    for (const medialib::UnwrittenFile& f : files_)
        lines << f.path + QStringLiteral(": ") + (f.reason.isEmpty() ? likely : f.reason);
    return FailureReport(mui, heading, english, lines);
}

QString UnwrittenFiles::tagsReport(const lang::clsMUI* mui) const {
    return report(mui, 7105, QStringLiteral("These files could not be written and keep their old tags:||%1"));
}

QString UnwrittenFiles::tagsTitle(const lang::clsMUI* mui) {
    return tn::controls::windowText(mui, 7106, QStringLiteral("Tags"));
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
