/*
 * Turns the media database, the filter table, the virtual folders and the CD names into flat lists
 * of tree nodes, each naming its parent by key, and maps a node's key back to the list query that
 * shows its files. Keys start with a four-character kind such as "_art", "_alb", "_rte", "_mvf" or
 * "_flt". Artist and album texts enter keys only after TrimTag and are compared through KeyFold.
 * LibrarySection settles one spelling per artist and album node, and NodeQuery matches files with
 * the same trimming and case rule, so a node's files are the ones its name stands for.
 */
#include "desktop/main/LibraryTree.h"

#include "medialib/folders/VirtualFolders.h"
#include "platform/db/Database.h"

#include <QHash>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tn::desktop {

namespace {

// Separates artist from album inside an album key; SplitAlbumKey splits at its first occurrence.
const QChar kNul(u'\0');

// Appends one node with fold left empty, so only nodes built directly with a fold carry one.
void add(std::vector<TreeNodeData>& out, const QString& key, const QString& parent, const QString& text,
         const QString& image, const QString& selected = {}, const QString& tag = {}, qint32 color = kDefaultColor) {
    out.push_back(TreeNodeData{key, parent, text, image, selected, tag, color});
}

} // namespace

// A key shorter than four characters comes back whole.
QString KeyKind(const QString& key) { return key.left(4); }

// Example: "_artAbba" folds to "_artabba"; letters outside A–Z, such as "É", stay as they are.
QString KeyFold(const QString& key) {
    // A text without capitals is its own fold and is shared, not copied.
    const QChar* p = key.constData();
    qsizetype i = 0;
    const qsizetype n = key.size();
    while (i < n && !(p[i] >= u'A' && p[i] <= u'Z'))
        ++i;
    if (i == n)
        return key;
    QString folded = key;
    char16_t* q = reinterpret_cast<char16_t*>(folded.data());
    // Characters before i hold no capital, so folding resumes at the first one found.
    for (; i < n; ++i)
        if (q[i] >= u'A' && q[i] <= u'Z')
            q[i] = char16_t(q[i] + (u'a' - u'A'));
    return folded;
}

// Only U+0020 is removed, so "  Abba " becomes "Abba" while a tab stays; a text of spaces alone
// becomes empty.
QString TrimTag(const QString& text) {
    qsizetype begin = 0, end = text.size();
    while (begin < end && text[begin] == u' ')
        ++begin;
    while (end > begin && text[end - 1] == u' ')
        --end;
    return text.mid(begin, end - begin);
}

QString ArtistKey(const QString& artist) { return QStringLiteral("_art") + artist; }
// Example: AlbumKey("Abba", "Gold") is "_albAbba", then a NUL, then "Gold".
QString AlbumKey(const QString& artist, const QString& album) {
    return QStringLiteral("_alb") + artist + kNul + album;
}

// Either output pointer may be null and is then skipped; a key without a NUL gives an empty album.
void SplitAlbumKey(const QString& key, QString* artist, QString* album) {
    const QString rest = key.mid(4);
    const qsizetype nul = rest.indexOf(kNul);
    if (artist)
        *artist = nul < 0 ? rest : rest.left(nul);
    if (album)
        *album = nul < 0 ? QString() : rest.mid(nul + 1);
}

bool LibrarySection(db::Database& db, const TreeTexts& texts, std::vector<TreeNodeData>& out) {
    add(out, QStringLiteral("_lib"), {}, texts.library, QStringLiteral("lib"), QStringLiteral("lib"));
    // One row per pair of names as the columns compare them (without regard to case), read off the
    // artist-album index; blanks and the spellings are settled here, so the order of the rows does not matter.
    auto st = db.prepare(QStringLiteral("SELECT min(MD_ARTIST COLLATE BINARY), min(MD_ALBUM COLLATE BINARY) "
                                        "FROM FILES GROUP BY MD_ARTIST, MD_ALBUM"));
    if (!st.ok())
        return false;
    // An album as gathered: text is the spelling shown, fold the form it is merged under.
    struct Album {
        QString text, fold; // fold: the trimmed name folded, "" for the placeholder
        bool placeholder = false;
    };
    struct Artist {
        QString text, fold;
        bool placeholder = false;
        std::vector<Album> albums;
        // Maps an album fold to its index in albums, so repeated rows of one album land on one
        // entry.
        QHash<QString, size_t> albumAt;
    };
    std::vector<Artist> artists;
    // Maps an artist fold to its index in artists.
    QHash<QString, size_t> artistAt;
    // Blank names are filed under the placeholder text's own fold, which is how a tag spelled like
    // the placeholder joins the placeholder node.
    const QString unknownFold = KeyFold(texts.unknown);
    while (st->next()) {
        const QString artist = TrimTag(st->text(0)), album = TrimTag(st->text(1));
        // A name spelled as the placeholder shares its node.
        const QString artistFold = artist.isEmpty() ? unknownFold : KeyFold(artist);
        auto found = artistAt.constFind(artistFold);
        size_t at;
        if (found == artistAt.cend()) {
            at = artists.size();
            artistAt.insert(artistFold, at);
            artists.push_back(Artist{artist.isEmpty() ? texts.unknown : artist, artistFold, artist.isEmpty(), {}, {}});
        } else {
            at = *found;
            // The node is spelled as the least spelling (in binary order) of its name; a blank name makes it
            // the placeholder.
            Artist& a = artists[at];
            if (artist.isEmpty()) {
                a.text = texts.unknown;
                a.placeholder = true;
            } else if (!a.placeholder && artist < a.text) {
                a.text = artist;
            }
        }
        Artist& a = artists[at];
        const QString albumFold = album.isEmpty() ? unknownFold : KeyFold(album);
        auto have = a.albumAt.constFind(albumFold);
        if (have == a.albumAt.cend()) {
            a.albumAt.insert(albumFold, a.albums.size());
            // A new blank album is the placeholder with fold "", which sorts it ahead of every
            // named album below.
            a.albums.push_back(Album{album.isEmpty() ? texts.unknown : album, album.isEmpty() ? QString() : albumFold,
                                     album.isEmpty()});
        } else {
            Album& b = a.albums[*have];
            if (album.isEmpty()) {
                b.text = texts.unknown;
                b.placeholder = true;
                // An album turned placeholder by a later blank row also drops its fold, so it
                // still sorts first.
                b.fold.clear();
            } else if (!b.placeholder && album < b.text) {
                b.text = album;
            }
        }
    }
    // A failed step ends the section with only the heading in out, since no artist has been
    // appended yet.
    if (!st->error().ok())
        return false;
    // Artists by their text, albums by name with the placeholder (no name) first.
    std::stable_sort(artists.begin(), artists.end(), [](const Artist& x, const Artist& y) {
        return x.text.compare(y.text, Qt::CaseInsensitive) < 0;
    });
    // Room for every artist and album node is reserved at once.
    size_t total = out.size();
    for (const Artist& a : artists)
        total += 1 + a.albums.size();
    out.reserve(total);
    const QString lib = QStringLiteral("_lib"), folder = QStringLiteral("f_close");
    for (Artist& a : artists) {
        std::sort(a.albums.begin(), a.albums.end(), [](const Album& x, const Album& y) {
            // By fold, then by binary text; the placeholder's empty fold puts it first.
            return x.fold != y.fold ? x.fold < y.fold : x.text < y.text;
        });
        // The folded keys follow from the folded names, so the window need not fold them again.
        const QString artistKey = ArtistKey(a.text);
        // Artist node: parent "_lib", no selected image or tag, and ArtistKey(fold) as the fold of
        // its key, which equals KeyFold of the key because "_art" has no capitals.
        out.push_back(TreeNodeData{artistKey, lib, a.text, folder, {}, {},
                                   a.placeholder ? kPlaceholderColor : kNamedColor, ArtistKey(a.fold)});
        // Album keys carry the artist's shown text, so they nest under the artist key; a
        // placeholder album's key fold uses unknownFold, the fold of the placeholder text it
        // shows.
        for (const Album& b : a.albums)
            out.push_back(TreeNodeData{AlbumKey(a.text, b.text), artistKey, b.text, folder, {}, {},
                                       b.placeholder ? kPlaceholderColor : kNamedColor,
                                       AlbumKey(a.fold, b.placeholder ? unknownFold : b.fold)});
    }
    return true;
}

// Takes the 20 most recently played files that were played at least once, then orders those 20 by
// play count, highest first.
QString MostPlayedQuery() {
    return QStringLiteral("select * from (select * from files where playcount>0 order by lastplay desc limit 20) "
                          "order by playcount desc");
}

bool FiltersSection(db::Database& db, const TreeTexts& texts, std::vector<TreeNodeData>& out) {
    // The built-in "_flt0" comes before any stored filter and carries MostPlayedQuery as its tag.
    add(out, QStringLiteral("_fil"), {}, texts.filters, QStringLiteral("f_filter"));
    add(out, QStringLiteral("_flt0"), QStringLiteral("_fil"), texts.mostPlayed, QStringLiteral("filter"), {},
        MostPlayedQuery());
    auto st = db.prepare(QStringLiteral("SELECT ID, DESCRIPT, QSQL FROM MFILTERS ORDER BY DESCRIPT"));
    // If MFILTERS can't be read, the heading and the built-in filter stay in out and the result is
    // false.
    if (!st.ok())
        return false;
    // Each stored filter keys on its ID and carries its SQL text as tag; nodes read before a
    // failed step are kept.
    while (st->next())
        add(out, QStringLiteral("_flt") + QString::number(st->int64(0)), QStringLiteral("_fil"), st->text(1),
            QStringLiteral("filter"), {}, st->text(2));
    return st->error().ok();
}

void RatingsSection(const TreeTexts& texts, std::vector<TreeNodeData>& out) {
    add(out, QStringLiteral("_rat"), {}, texts.ratings, QStringLiteral("f_rating"));
    // Ratings are listed from 5 down to 0; one picture serves as both image and selected image.
    for (int n = 5; n >= 0; --n) {
        const QString image = QStringLiteral("rate_") + QString::number(n);
        add(out, QStringLiteral("_rte") + QString::number(n), QStringLiteral("_rat"), texts.rating[n], image, image);
    }
}

void VirtualFoldersSection(const medialib::VirtualFolders* folders, const TreeTexts& texts,
                           std::vector<TreeNodeData>& out) {
    add(out, QStringLiteral("_mfr"), {}, texts.vfolders, QStringLiteral("myf_close"));
    // Without a folder list the heading stands alone.
    if (!folders)
        return;
    // Folders are numbered 1..folderCount, but keys use folderID(i), so a key stays with its
    // folder whatever its position.
    for (int i = 1; i <= folders->folderCount(); ++i)
        add(out, QStringLiteral("_mvf") + QString::number(folders->folderID(i)), QStringLiteral("_mfr"),
            folders->folderName(i), QStringLiteral("myf_close"), QStringLiteral("myf_open"));
}

void AudioCdSection(const QStringList& cdNames, const TreeTexts& texts, std::vector<TreeNodeData>& out) {
    // No CDs gives no section at all, not even the heading.
    if (cdNames.isEmpty())
        return;
    add(out, QStringLiteral("_cdl"), {}, texts.audioCds, QStringLiteral("f_close"));
    // Keys count from 1: the first name becomes "_cdi1".
    for (qsizetype i = 0; i < cdNames.size(); ++i)
        add(out, QStringLiteral("_cdi") + QString::number(i + 1), QStringLiteral("_cdl"), cdNames[i],
            QStringLiteral("cd"), QStringLiteral("cd"));
}

ListQuery NodeQuery(const QString& key, const QString& tag, const QString& unknownText) {
    ListQuery q;
    const QString kind = KeyKind(key);
    // The placeholder node stands for empty names and for names spelled as the placeholder itself.
    const auto names = [&](const QString& text) {
        // For the placeholder node the second name is "", which trim(ifnull(...,'')) yields for
        // null or blank columns; for any other name both parameters carry the same text.
        const bool placeholder = KeyFold(text) == KeyFold(unknownText);
        return QVariantList{text, placeholder ? QString(u""_s) : text};
    };
    // Artist nodes: the whole remainder of the key is the artist.
    if (kind == u"_art") {
        QString artist;
        SplitAlbumKey(key, &artist, nullptr);
        q.sql = QStringLiteral("select * from files where trim(ifnull(MD_ARTIST,'')) collate nocase in (?1,?2) "
                               "order by filename");
        q.params = names(artist);
        q.kind = LK_LIBRARY;
    } else if (kind == u"_alb") {
        QString artist, album;
        SplitAlbumKey(key, &artist, &album);
        q.sql = QStringLiteral("select * from files where trim(ifnull(MD_ARTIST,'')) collate nocase in (?1,?2) "
                               "and trim(ifnull(MD_ALBUM,'')) collate nocase in (?3,?4) order by filename");
        // Four parameters: the artist pair binds ?1 and ?2, the album pair ?3 and ?4.
        q.params = names(artist) + names(album);
        q.kind = LK_LIBRARY;
    } else if (kind == u"_rte") {
        q.sql = QStringLiteral("select * from files where rating=?1");
        // Example: "_rte3" binds 3.
        q.params = {key.mid(4).toInt()};
        q.kind = LK_RATING;
    } else if (kind == u"_mvf") {
        q.sql = QStringLiteral("select FILES.* from VFFILES join FILES on VFFILES.FL_ID=FILES.ID where VF_ID=?1 "
                               "order by FINDEX asc");
        // The number after "_mvf" is the folder ID; rows come in folder order by FINDEX.
        q.params = {key.mid(4).toLongLong()};
        q.kind = LK_VFOLDER;
    } else if (kind == u"_flt") {
        // The filter's SQL comes from the tag with no parameters; only "_flt0" is not a stored
        // filter.
        q.sql = tag;
        q.kind = LK_FILTER;
        q.storedFilter = key != u"_flt0";
    }
    // Any other kind, such as a section heading or a "_cdi" node, gives an empty query of kind
    // LK_NONE.
    return q;
}

} // namespace tn::desktop
