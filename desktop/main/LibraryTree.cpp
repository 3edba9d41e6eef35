#include "desktop/main/LibraryTree.h"

#include "medialib/folders/VirtualFolders.h"
#include "platform/db/Database.h"

#include <QHash>
#include <QSet>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tn::desktop {

namespace {

const QChar kNul(u'\0');

void add(std::vector<TreeNodeData>& out, const QString& key, const QString& parent, const QString& text,
         const QString& image, const QString& selected = {}, const QString& tag = {}, qint32 color = kDefaultColor) {
    out.push_back(TreeNodeData{key, parent, text, image, selected, tag, color});
}

} // namespace

QString KeyKind(const QString& key) { return key.left(4); }

QString KeyFold(const QString& key) {
    QString folded = key;
    for (QChar& c : folded)
        if (c.unicode() >= 'A' && c.unicode() <= 'Z')
            c = QChar(c.unicode() + ('a' - 'A'));
    return folded;
}

QString TrimTag(const QString& text) {
    qsizetype begin = 0, end = text.size();
    while (begin < end && text[begin] == u' ')
        ++begin;
    while (end > begin && text[end - 1] == u' ')
        --end;
    return text.mid(begin, end - begin);
}

QString ArtistKey(const QString& artist) { return QStringLiteral("_art") + artist; }
QString AlbumKey(const QString& artist, const QString& album) {
    return QStringLiteral("_alb") + artist + kNul + album;
}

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
    // One row per distinct (artist, album) spelling, by artist and then album without regard to case, so the
    // albums of an artist come in album order whatever the spelling of its name.
    auto st = db.prepare(QStringLiteral(
        "SELECT trim(ifnull(MD_ARTIST, '')) AS a, trim(ifnull(MD_ALBUM, '')) AS b FROM FILES GROUP BY a, b "
        "ORDER BY a COLLATE NOCASE, b COLLATE NOCASE, a, b"));
    if (!st.ok())
        return false;
    struct Artist {
        TreeNodeData node;
        std::vector<TreeNodeData> albums;
        QSet<QString> albumFolds;
    };
    std::vector<Artist> artists;
    QHash<QString, size_t> artistAt;
    while (st->next()) {
        QString artist = st->text(0), album = st->text(1);
        const bool noArtist = artist.isEmpty(), noAlbum = album.isEmpty();
        if (noArtist)
            artist = texts.unknown;
        if (noAlbum)
            album = texts.unknown;
        const QString artistFold = KeyFold(artist);
        auto found = artistAt.constFind(artistFold);
        size_t at;
        if (found == artistAt.cend()) {
            at = artists.size();
            artistAt.insert(artistFold, at);
            Artist a;
            a.node = TreeNodeData{ArtistKey(artist), QStringLiteral("_lib"), artist, QStringLiteral("f_close"), {}, {},
                                  noArtist ? kPlaceholderColor : kNamedColor};
            artists.push_back(std::move(a));
        } else {
            at = *found;
            // The node is spelled as the least spelling (in binary order) of its name; blank names make it
            // the placeholder.
            TreeNodeData& n = artists[at].node;
            if (noArtist) {
                n.text = artist;
                n.color = kPlaceholderColor;
            } else if (n.color != kPlaceholderColor && artist < n.text) {
                n.text = artist;
            }
        }
        Artist& a = artists[at];
        // Albums are told apart by folded name; the placeholder artist gathers rows from two places of the
        // order (blank and its own text), so the check is against all the artist's albums.
        if (a.albumFolds.contains(KeyFold(album)))
            continue;
        a.albumFolds.insert(KeyFold(album));
        a.albums.push_back(TreeNodeData{{}, {}, album, QStringLiteral("f_close"), {}, {},
                                        noAlbum ? kPlaceholderColor : kNamedColor});
    }
    if (!st->error().ok())
        return false;
    std::stable_sort(artists.begin(), artists.end(), [](const Artist& x, const Artist& y) {
        return x.node.text.compare(y.node.text, Qt::CaseInsensitive) < 0;
    });
    size_t total = out.size();
    for (const Artist& a : artists)
        total += 1 + a.albums.size();
    out.reserve(total);
    for (Artist& a : artists) {
        a.node.key = ArtistKey(a.node.text);
        for (TreeNodeData& b : a.albums) {
            b.key = AlbumKey(a.node.text, b.text);
            b.parentKey = a.node.key;
        }
        out.push_back(std::move(a.node));
        for (TreeNodeData& b : a.albums)
            out.push_back(std::move(b));
    }
    return true;
}

QString MostPlayedQuery() {
    return QStringLiteral("select * from (select * from files where playcount>0 order by lastplay desc limit 20) "
                          "order by playcount desc");
}

bool FiltersSection(db::Database& db, const TreeTexts& texts, std::vector<TreeNodeData>& out) {
    add(out, QStringLiteral("_fil"), {}, texts.filters, QStringLiteral("f_filter"));
    add(out, QStringLiteral("_flt0"), QStringLiteral("_fil"), texts.mostPlayed, QStringLiteral("filter"), {},
        MostPlayedQuery());
    auto st = db.prepare(QStringLiteral("SELECT ID, DESCRIPT, QSQL FROM MFILTERS ORDER BY DESCRIPT"));
    if (!st.ok())
        return false;
    while (st->next())
        add(out, QStringLiteral("_flt") + QString::number(st->int64(0)), QStringLiteral("_fil"), st->text(1),
            QStringLiteral("filter"), {}, st->text(2));
    return st->error().ok();
}

void RatingsSection(const TreeTexts& texts, std::vector<TreeNodeData>& out) {
    add(out, QStringLiteral("_rat"), {}, texts.ratings, QStringLiteral("f_rating"));
    for (int n = 5; n >= 0; --n) {
        const QString image = QStringLiteral("rate_") + QString::number(n);
        add(out, QStringLiteral("_rte") + QString::number(n), QStringLiteral("_rat"), texts.rating[n], image, image);
    }
}

void VirtualFoldersSection(const medialib::VirtualFolders* folders, const TreeTexts& texts,
                           std::vector<TreeNodeData>& out) {
    add(out, QStringLiteral("_mfr"), {}, texts.vfolders, QStringLiteral("myf_close"));
    if (!folders)
        return;
    for (int i = 1; i <= folders->folderCount(); ++i)
        add(out, QStringLiteral("_mvf") + QString::number(folders->folderID(i)), QStringLiteral("_mfr"),
            folders->folderName(i), QStringLiteral("myf_close"), QStringLiteral("myf_open"));
}

void AudioCdSection(const QStringList& cdNames, const TreeTexts& texts, std::vector<TreeNodeData>& out) {
    if (cdNames.isEmpty())
        return;
    add(out, QStringLiteral("_cdl"), {}, texts.audioCds, QStringLiteral("f_close"));
    for (qsizetype i = 0; i < cdNames.size(); ++i)
        add(out, QStringLiteral("_cdi") + QString::number(i + 1), QStringLiteral("_cdl"), cdNames[i],
            QStringLiteral("cd"), QStringLiteral("cd"));
}

ListQuery NodeQuery(const QString& key, const QString& tag, const QString& unknownText) {
    ListQuery q;
    const QString kind = KeyKind(key);
    // The placeholder node stands for empty names and for names spelled as the placeholder itself.
    const auto names = [&](const QString& text) {
        const bool placeholder = KeyFold(text) == KeyFold(unknownText);
        return QVariantList{text, placeholder ? QString(u""_s) : text};
    };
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
        q.params = names(artist) + names(album);
        q.kind = LK_LIBRARY;
    } else if (kind == u"_rte") {
        q.sql = QStringLiteral("select * from files where rating=?1");
        q.params = {key.mid(4).toInt()};
        q.kind = LK_RATING;
    } else if (kind == u"_mvf") {
        q.sql = QStringLiteral("select FILES.* from VFFILES join FILES on VFFILES.FL_ID=FILES.ID where VF_ID=?1 "
                               "order by FINDEX asc");
        q.params = {key.mid(4).toLongLong()};
        q.kind = LK_VFOLDER;
    } else if (kind == u"_flt") {
        q.sql = tag;
        q.kind = LK_FILTER;
        q.storedFilter = key != u"_flt0";
    }
    return q;
}

} // namespace tn::desktop
