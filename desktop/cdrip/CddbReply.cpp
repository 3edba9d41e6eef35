#include "desktop/cdrip/CddbReply.h"

#include <QRegularExpression>

namespace tn::desktop {

namespace {

// The reply's lines (CR LF or LF) as received, Latin-1 bytes in protocol level 5.
QList<QByteArray> rawLines(const QByteArray& reply) {
    QList<QByteArray> lines;
    qsizetype start = 0;
    while (start <= reply.size()) {
        qsizetype end = reply.indexOf('\n', start);
        if (end < 0)
            end = reply.size();
        qsizetype len = end - start;
        if (len > 0 && reply.at(start + len - 1) == '\r')
            --len;
        lines << QByteArray::fromRawData(reply.constData() + start, len);
        start = end + 1;
    }
    return lines;
}

// A line as text. Over-long lines come back empty, so they are skipped like blank ones without shifting the
// line numbers.
QString lineText(const QByteArray& line) {
    return line.size() > kMaxCddbLine ? QString() : QString::fromLatin1(line);
}


// The lines of a multi-line body, after the status line and before the "." that ends it; false when no "."
// ends it (a reply cut short).
bool bodyLines(const QStringList& lines, QStringList* body) {
    for (qsizetype i = 1; i < lines.size(); ++i) {
        if (lines[i] == u".")
            return true;
        *body << lines[i];
    }
    return false;
}

// Control characters (tab aside) have no place in a reply: its lines up to the "." that ends a body are all
// text the panel, the tags and the library would show. The reply is Latin-1, so the bytes 0x80 to 0x9F are the
// C1 controls (CSI, NEL ...), which terminals and some tag readers act on as the C0 ones.
bool holdsControls(const QList<QByteArray>& lines) {
    for (const QByteArray& line : lines) {
        if (line == ".")
            return false;
        for (char c : line) {
            const uchar u = uchar(c);
            if ((u < 0x20 && c != '\t') || (u >= 0x7f && u <= 0x9f))
                return true;
        }
    }
    return false;
}

// The status of the first line: three digits before its first space; "" when there are none.
QString statusOf(const QString& firstLine) {
    static const QRegularExpression status(QStringLiteral("^([0-9]{3}) "));
    const auto m = status.match(firstLine);
    return m.hasMatch() ? m.captured(1) : QString();
}

bool blank(const QByteArray& reply) {
    for (char c : reply)
        if (!QChar::isSpace(uchar(c)))
            return false;
    return true;
}

void appendBounded(QString& text, const QString& more) {
    if (text.size() < kMaxCddbTitle)
        text += more.left(kMaxCddbTitle - text.size());
}

} // namespace

bool ParseMatchLine(const QString& line, CDI_DISCINFO& disc) {
    static const QRegularExpression category(QStringLiteral("^[A-Za-z0-9_-]{1,32}$"));
    static const QRegularExpression discId(QStringLiteral("^[0-9A-Fa-f]{1,8}$"));
    QString rest = line;
    rest.remove(u'\r').remove(u'\n');
    rest = rest.trimmed();
    qsizetype space = rest.indexOf(u' ');
    const QString cat = (space < 0 ? rest : rest.left(space)).trimmed();
    rest = space < 0 ? QString() : rest.mid(space + 1).trimmed();
    space = rest.indexOf(u' ');
    const QString id = (space < 0 ? rest : rest.left(space)).trimmed();
    const QString title = space < 0 ? QString() : rest.mid(space + 1).left(kMaxCddbTitle);
    if (!category.match(cat).hasMatch() || !discId.match(id).hasMatch())
        return false;
    disc.Category = cat;
    disc.DiscID = id;
    const qsizetype sep = title.indexOf(QStringLiteral(" / "));
    if (sep < 0) {
        disc.Artist = disc.Album = title.trimmed();
    } else {
        disc.Artist = title.left(sep).trimmed();
        disc.Album = title.mid(sep + 3).trimmed();
    }
    return true;
}

CddbQueryAnswer ParseQueryReply(const QByteArray& reply) {
    CddbQueryAnswer answer;
    if (blank(reply)) {
        answer.failure = CddbFailure::EmptyReply;
        return answer;
    }
    const QByteArray text = reply.trimmed(); // the lines point into it
    const QList<QByteArray> raw = rawLines(text);
    if (holdsControls(raw)) {
        answer.failure = CddbFailure::BadReply;
        return answer;
    }
    QStringList lines;
    for (const QByteArray& line : raw)
        lines << lineText(line);
    const QString status = statusOf(lines.value(0));
    if (status == u"200") {
        CDI_DISCINFO disc;
        if (ParseMatchLine(lines[0].mid(4), disc))
            answer.matches << disc;
        else
            answer.failure = CddbFailure::BadReply;
    } else if (status == u"211" || status == u"210") {
        QStringList body;
        if (!bodyLines(lines, &body)) {
            answer.failure = CddbFailure::BadReply;
            return answer;
        }
        for (const QString& line : body) {
            if (line.isEmpty())
                continue;
            CDI_DISCINFO disc;
            if (answer.matches.size() < kMaxCddbCandidates && ParseMatchLine(line, disc))
                answer.matches << disc;
        }
        if (answer.matches.isEmpty())
            answer.failure = CddbFailure::NoMatch;
    } else if (status == u"202") {
        answer.failure = CddbFailure::NoMatch;
    } else {
        answer.failure = CddbFailure::BadReply;
    }
    return answer;
}

CddbFailure ParseReadReply(const QByteArray& reply, CDI_DISCINFO& disc) {
    if (blank(reply))
        return CddbFailure::EmptyReply;
    const QByteArray text = reply.trimmed(); // the lines point into it
    const QList<QByteArray> raw = rawLines(text);
    if (statusOf(lineText(raw.value(0))) != u"210" || holdsControls(raw))
        return CddbFailure::BadReply;
    static const QRegularExpression trackLine(QStringLiteral("^TTITLE([0-9]{1,3})="),
                                              QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression keyword(QStringLiteral("^[A-Za-z][A-Za-z0-9]*="));
    static const QRegularExpression year(QStringLiteral("^[0-9]*$"));
    // An entry that breaks the format (cut short, a line without its keyword, a year that is no number) is
    // refused whole: the disc keeps what it had.
    CDI_DISCINFO read = disc;
    read.TrackCount = 0;
    std::array<bool, kMaxCddbTracksPerDisc> seen{};
    bool ended = false;
    for (qsizetype i = 1; i < raw.size(); ++i) {
        if (raw[i] == ".") {
            ended = true;
            break;
        }
        const QString line = lineText(raw[i]);
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        if (!keyword.match(line).hasMatch())
            return CddbFailure::BadReply;
        if (const auto m = trackLine.match(line); m.hasMatch()) {
            // "TTITLE07=" names no track: numbers are written without leading zeros.
            const QString digits = m.captured(1);
            const int n = digits.toInt();
            if (n >= kMaxCddbTracksPerDisc || (digits.size() > 1 && digits.startsWith(u'0')))
                continue;
            CDI_TRACKINFO& track = read.Tracks[size_t(n)];
            if (!seen[size_t(n)]) {
                seen[size_t(n)] = true;
                track.Title.clear();
                ++read.TrackCount;
            }
            track.Number = quint8(n + 1);
            appendBounded(track.Title, line.mid(line.indexOf(u'=') + 1));
        } else if (line.startsWith(QStringLiteral("DYEAR="), Qt::CaseInsensitive)) {
            const QString value = line.mid(6).trimmed();
            if (!year.match(value).hasMatch())
                return CddbFailure::BadReply;
            read.Year = value.left(4);
        } else if (line.startsWith(QStringLiteral("DGENRE="), Qt::CaseInsensitive)) {
            read.GenreDesc = line.mid(7).trimmed().left(kMaxCddbTitle);
        }
    }
    if (!ended)
        return CddbFailure::BadReply;
    disc = read;
    return CddbFailure::None;
}

} // namespace tn::desktop
