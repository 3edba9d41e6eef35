#pragma once
// The library tree's content, apart from any widget: the nodes of each section as the database and the
// settings give them, the key rules, and the list query of a node. Tag texts in keys are trimmed and compared
// without regard to (ASCII) letter case, the same rule the node queries and renames use, so a node lists and
// renames exactly the files it stands for.
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <vector>

namespace tn::db {
class Database;
}
namespace tn::medialib {
class VirtualFolders;
}

namespace tn::desktop {

// Sections of a build.
enum TreeSection { TS_ALL = 0, TS_LIBRARY = 1, TS_FILTERS = 2, TS_RATINGS = 3, TS_VFOLDERS = 4, TS_CDS = 5 };

// The texts the nodes show; the window fills them from the language engine.
struct TreeTexts {
    QString unknown;                          // empty artist or album (text $141)
    QString library, filters, ratings, vfolders; // the View menu's section captions
    QString mostPlayed;                       // $008
    QString rating[6];                        // index n: rating n ($014 for 0 .. $009 for 5)
    QString audioCds;                         // $015
};

// Node colours: the placeholder nodes are blue; -1 keeps the control's colour.
constexpr qint32 kNamedColor = 1, kPlaceholderColor = 0xFF0000, kDefaultColor = -1;

// What a node of the tree widget keeps beside its text: the item data roles of its column.
constexpr int kKeyRole = Qt::UserRole, kTagRole = Qt::UserRole + 1, kImageRole = Qt::UserRole + 2,
              kSelImageRole = Qt::UserRole + 3, kColorRole = Qt::UserRole + 4;

struct TreeNodeData {
    QString key, parentKey, text, image, selectedImage, tag;
    qint32 color = kDefaultColor;
    QString fold; // KeyFold(key) when the section knows it already; "" otherwise
};

// The first four characters of a key.
QString KeyKind(const QString& key);
// The form keys are compared in: ASCII letters folded to lower case (as the database's NOCASE does).
QString KeyFold(const QString& key);
// Tag text as keys and nodes hold it: blanks trimmed from both ends (spaces only, as the database's trim()).
QString TrimTag(const QString& text);

QString ArtistKey(const QString& artist);
QString AlbumKey(const QString& artist, const QString& album);
// Artist and album of an "_alb" key (split at the NUL); of an "_art" key the artist alone.
void SplitAlbumKey(const QString& key, QString* artist, QString* album);

// The library section: artists under "_lib" sorted by text without regard to case, each with its albums in
// album order (the placeholder album first). Spellings that differ only in letter case or blanks around them
// share one node, spelled as the least of them in binary order (upper case first).
// The node "_lib" itself comes first. False (and the heading alone) when the query failed.
bool LibrarySection(tn::db::Database& db, const TreeTexts& texts, std::vector<TreeNodeData>& out);
bool FiltersSection(tn::db::Database& db, const TreeTexts& texts, std::vector<TreeNodeData>& out);
void RatingsSection(const TreeTexts& texts, std::vector<TreeNodeData>& out);
void VirtualFoldersSection(const tn::medialib::VirtualFolders* folders, const TreeTexts& texts,
                           std::vector<TreeNodeData>& out);
void AudioCdSection(const QStringList& cdNames, const TreeTexts& texts, std::vector<TreeNodeData>& out);

// The query of the most played files (the built-in filter "_flt0").
QString MostPlayedQuery();

// What the file list shows for a node.
enum ListKind { LK_NONE = 0, LK_LIBRARY = 1, LK_FILTER = 2, LK_RATING = 3, LK_VFOLDER = 4, LK_SEARCH = 5 };
struct ListQuery {
    QString sql;
    QVariantList params;   // bound to ?1, ?2 ...
    ListKind kind = LK_NONE;
    bool storedFilter = false; // a statement from the database: run only as one bounded read-only SELECT
    bool empty() const { return sql.isEmpty(); }
};
// The list query of a node; `tag` is the node's tag (a filter's statement). Empty for nodes without files.
ListQuery NodeQuery(const QString& key, const QString& tag, const QString& unknownText);

} // namespace tn::desktop
