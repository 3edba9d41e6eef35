#include "server/pages/PageTranslate.h"

#include <QRegularExpression>
#include <QStringConverter>
#include <QStringList>

#include <vector>

namespace tn::server::pages {

namespace {

const QString kCrLf = QStringLiteral("\r\n");
const QString kEndPage = QStringLiteral("on error goto 0: err.Raise 6006");

// Replaces every occurrence of `word` (any case) in `line`, searching again from the start after each one.
void replaceWord(QString& line, const QString& word, const QString& by) {
    // A replacement that holds the word itself would never end; none of ours does except response.xwrite,
    // which holds "response." but not "response.write".
    qsizetype at = 0;
    while ((at = line.indexOf(word, 0, Qt::CaseInsensitive)) >= 0)
        line.replace(at, word.size(), by);
}

// Two code blocks separated only by a line break become one, unless the second writes a value ("<%="): as a
// second line of a block it would be a syntax error.
void joinCodeBlocks(QString& text) {
    const QString seam = QStringLiteral("%>\r\n<%");
    qsizetype at = 0;
    while ((at = text.indexOf(seam, at)) >= 0) {
        qsizetype next = at + seam.size();
        while (next < text.size() && (text[next] == u' ' || text[next] == u'\t'))
            ++next;
        if (next < text.size() && text[next] == u'=') {
            at += seam.size();
            continue;
        }
        text.replace(at, seam.size(), kCrLf);
        at += kCrLf.size();
    }
}

// The first "<!--" at or after `from`. Found by its "<" (a fast single-character search): the general text
// search cost more than the rest of the page's preparation on a page without any comment.
qsizetype findCommentOpen(const QString& text, qsizetype from) {
    const QStringView opener = u"<!--";
    while ((from = text.indexOf(u'<', from)) >= 0) {
        if (QStringView(text).sliced(from).startsWith(opener))
            return from;
        ++from;
    }
    return -1;
}

} // namespace

QString pageTextOf(const QByteArray& bytes) {
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(bytes);
    if (utf8.hasError())
        text = QString::fromLatin1(bytes);
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    // Pages written with bare line feeds (the habit here) get CR LF pairs: a line feed inside a literal piece
    // would otherwise end the script line in the middle of its string.
    static const QRegularExpression bareLf(QStringLiteral("(?<!\\r)\\n"));
    if (text.contains(u'\n'))
        text.replace(bareLf, QStringLiteral("\r\n"));
    return text;
}

QString expandIncludes(const QString& input, const IncludeReader& read) {
    QString text = input;
    // Ends of the included texts that hold the scan point, innermost last: their count is the nesting depth.
    std::vector<qsizetype> open;
    int expansions = 0;
    // Text before the last directive holds no "<!--" (the first one was the directive), and an expansion only
    // changes what follows it.
    qsizetype scanFrom = 0;
    for (;;) {
        const qsizetype start = findCommentOpen(text, scanFrom);
        if (start < 0)
            break;
        const qsizetype close = text.indexOf(QStringLiteral("-->"), start + 4);
        if (close < 0)
            break;
        const QString raw = text.mid(start + 4, close - start - 4);
        QString directive = raw.toLower();
        const qsizetype lineEnd = text.indexOf(kCrLf, close);
        // Without a line break after the comment, the text after the comment stays.
        const qsizetype restAt = lineEnd < 0 ? close + 3 : lineEnd + 2;

        const qsizetype inc = directive.indexOf(QStringLiteral("#include "));
        if (inc < 0)
            break;
        const qsizetype afterInc = inc + 8;
        directive = directive.mid(afterInc).trimmed();
        const QString rawTail = raw.mid(afterInc).trimmed();
        const qsizetype file = directive.indexOf(QStringLiteral("file"));
        if (file < 0)
            break;
        const qsizetype eq = directive.indexOf(u'=', file);
        const qsizetype q1 = directive.indexOf(u'"', file);
        if (eq < 0 || q1 < 0 || eq < file + 4 || eq > q1)
            break;
        const qsizetype q2 = directive.indexOf(u'"', q1 + 1);
        if (q2 < 0)
            break;
        const QString lowerName = directive.mid(q1 + 1, q2 - q1 - 1).trimmed();
        const QString name = rawTail.mid(q1 + 1, q2 - q1 - 1).trimmed();

        while (!open.empty() && open.back() <= start)
            open.pop_back();
        if (int(open.size()) >= kMaxIncludeDepth)
            return QStringLiteral("Include files nest too deep at '") + lowerName + u'\'';
        QString included;
        if (!read(name, &included))
            return QStringLiteral("Include file not found '") + lowerName + u'\'';
        if (++expansions > kMaxIncludes ||
            text.size() - (restAt - start) + included.size() > kMaxTranslatedLength)
            return QStringLiteral("Page too large");
        const qsizetype delta = included.size() - (restAt - start);
        for (qsizetype& end : open)
            end = std::max(end + delta, start + included.size());
        text.replace(start, restAt - start, included);
        open.push_back(start + included.size());
        scanFrom = start;
    }
    return text;
}

QString quotedLiteral(const QString& line) {
    QString q = line;
    q.replace(u'"', QStringLiteral("\" & chr(34) & \""));
    q = u'"' + q + u'"';
    if (q.endsWith(QStringLiteral(" & \"\"")))
        q.chop(5);
    if (q.startsWith(QStringLiteral("\"\" & ")))
        q.remove(0, 5);
    return q;
}

QString translatePage(const QString& input) {
    QString text = input;
    const QString marker = QChar(0) + QStringLiteral("[CODE]") + QChar(0);
    text.replace(QStringLiteral("\r\n\r\n"), kCrLf);
    joinCodeBlocks(text);
    text.replace(QStringLiteral("<%\r\n%>"), kCrLf);
    text.replace(QStringLiteral("<%"), marker);
    text.replace(QStringLiteral("%>"), marker);
    const QStringList pieces = text.split(marker);

    QString script;
    script.reserve(text.size() * 2);
    for (qsizetype p = 0; p < pieces.size(); ++p) {
        const QString& piece = pieces[p];
        if (piece.isEmpty())
            continue;
        const bool code = p % 2 == 1;
        const QStringList lines = piece.split(kCrLf);
        for (qsizetype i = 0; i < lines.size(); ++i) {
            if (!code) {
                script += QStringLiteral("response.xwrite ") + quotedLiteral(lines[i]);
                if (i + 1 < lines.size())
                    script += QStringLiteral(" & vbCrLf");
                script += kCrLf;
                continue;
            }
            QString line = lines[i];
            if (i == 0) {
                const QString lead = line.trimmed();
                if (lead.startsWith(u'='))
                    line = QStringLiteral("response.xwrite ") + line.mid(line.indexOf(u'=') + 1);
            }
            replaceWord(line, QStringLiteral("response.write"), QStringLiteral("response.xwrite"));
            replaceWord(line, QStringLiteral("response.end"), kEndPage);
            replaceWord(line, QStringLiteral("server.createobject"), QStringLiteral("server.xcreateobject"));
            if (line.contains(QStringLiteral("response.redirect "), Qt::CaseInsensitive) ||
                line.contains(QStringLiteral("response.redirectto "), Qt::CaseInsensitive)) {
                if (!line.trimmed().endsWith(u':'))
                    line += QStringLiteral(": ");
                line += kEndPage;
            }
            script += line + kCrLf;
        }
    }
    return script;
}

} // namespace tn::server::pages
