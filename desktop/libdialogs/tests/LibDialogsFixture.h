#pragma once
// A library open on generated MP3, WMA and WAV files for the dialogs' tests, the files' tags read back with
// mutagen and the rows with the stock sqlite3 tool.
#include "medialib/refresh/tests/RefreshFixture.h"
#include "medialib/root/NFMediaLibrary.h"

#include <QMap>

namespace tn::test {

// Every tag of the file as "where.key" = value: "v1.*" from the raw ID3v1 bytes, "v2.*" the ID3v2 text
// frames, "asf.*" the ASF attributes. An empty value, and the ASF genre number 255, say "none" as an absent
// tag does, and are left out.
inline QMap<QString, QString> fileTags(const QString& path) {
    static const char* script = R"(
import sys
p = sys.argv[1]
out = {}
if p.lower().endswith('.wma'):
    from mutagen.asf import ASF
    for k, vs in (ASF(p).tags or {}).items():
        out['asf.' + k] = str(vs[0])
else:
    from mutagen.id3 import ID3, ID3NoHeaderError
    try:
        for f in ID3(p, load_v1=False).values():
            if f.FrameID.startswith('T'):
                out['v2.' + f.FrameID] = str(f.text[0])
    except ID3NoHeaderError:
        pass
    d = open(p, 'rb').read()
    if len(d) >= 128 and d[-128:-125] == b'TAG':
        v = d[-128:]
        f = lambda a, b: v[a:b].split(b'\0')[0].rstrip(b' ').decode('latin-1')
        out.update({'v1.title': f(3, 33), 'v1.artist': f(33, 63), 'v1.album': f(63, 93),
                    'v1.year': f(93, 97), 'v1.track': str(v[126]) if v[125] == 0 else '',
                    'v1.genre': str(v[127])})
for k in sorted(out):
    if out[k] == '' or (k == 'asf.WM/GenreID' and out[k] == '255'):
        continue
    sys.stdout.buffer.write((k + '=' + out[k] + '\n').encode('utf-8'))
)";
    QMap<QString, QString> tags;
    const QString text = QString::fromUtf8(python(QString::fromLatin1(script), {path}));
    for (const QString& line : text.split(u'\n', Qt::SkipEmptyParts))
        tags.insert(line.section(u'=', 0, 0), line.section(u'=', 1));
    return tags;
}

struct DialogLibrary : AudioTree {
    medialib::NFMediaLibrary lib;

    DialogLibrary() { lib.setDatabase(db); }
    // Adds the file's row as a refresh would; its library id.
    qint64 add(const QString& file) {
        EXPECT_TRUE(lib.Add(file)) << qPrintable(file);
        return lib.Item(file).Lib_.ID;
    }
    QString columns(qint64 id, const char* names) {
        return sql(QStringLiteral("SELECT %1 FROM FILES WHERE ID = %2;").arg(QLatin1String(names)).arg(id));
    }
};

} // namespace tn::test
