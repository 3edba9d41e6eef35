#include "shared/wencode/WEncode.h"

#include <QStringList>

namespace tn::wencode {

namespace {

// The characters that have an entity, and the entity of each, in the same order. The space shares "&nbsp;"
// with code 160; being first, it is what "&nbsp;" reads back as.
const char kCodes[] =
    "32;34;38;60;62;160;161;162;163;164;165;166;167;168;169;170;171;172;173;174;175;176;177;"
    "178;179;180;181;182;183;184;185;186;187;188;189;190;191;192;193;194;195;196;197;198;"
    "199;200;201;202;203;204;205;206;207;208;209;210;211;212;213;214;215;216;217;218;219;"
    "220;221;222;223;224;225;226;227;228;229;230;231;232;233;234;235;236;237;238;239;240;"
    "241;242;243;244;245;246;247;248;249;250;251;252;253;254;255";
const char kNames[] =
    "&nbsp;|&quot;|&amp;|&lt;|&gt;|&nbsp;|&iexcl;|&cent;|&pound;|&curren;|&yen;|&brvbar;|&sect;|&uml;|&copy;|"
    "&ordf;|&laquo;|&not;|&shy;|&reg;|&macr;|&deg;|&plusmn;|&sup2;|&sup3;|&acute;|&micro;|&para;|&middot;|"
    "&cedil;|&sup1;|&ordm;|&raquo;|&frac14;|&frac12;|&frac34;|&iquest;|&Agrave;|&Aacute;|&Acirc;|&Atilde;|"
    "&Auml;|&Aring;|&AElig;|&Ccedil;|&Egrave;|&Eacute;|&Ecirc;|&Euml;|&Igrave;|&Iacute;|&Icirc;|&Iuml;|&ETH;|"
    "&Ntilde;|&Ograve;|&Oacute;|&Ocirc;|&Otilde;|&Ouml;|&times;|&Oslash;|&Ugrave;|&Uacute;|&Ucirc;|&Uuml;|"
    "&Yacute;|&THORN;|&szlig;|&agrave;|&aacute;|&acirc;|&atilde;|&auml;|&aring;|&aelig;|&ccedil;|&egrave;|"
    "&eacute;|&ecirc;|&euml;|&igrave;|&iacute;|&icirc;|&iuml;|&eth;|&ntilde;|&ograve;|&oacute;|&ocirc;|"
    "&otilde;|&ouml;|&divide;|&oslash;|&ugrave;|&uacute;|&ucirc;|&uuml;|&yacute;|&thorn;|&yuml;";

const char kHex[] = "0123456789ABCDEF";

void appendEscapedByte(QString& out, uchar b) {
    out += u'%';
    out += QLatin1Char(kHex[b >> 4]);
    out += QLatin1Char(kHex[b & 15]);
}

// Length of the well-formed UTF-8 sequence at `p` (no overlong forms, no surrogates, nothing past U+10FFFF),
// or 0 when none starts there.
qsizetype utf8SequenceAt(const uchar* p, qsizetype left) {
    const uchar b = p[0];
    qsizetype len = 0;
    uchar lo = 0x80, hi = 0xbf; // the range of the second byte
    if (b < 0x80)
        return 1;
    if (b >= 0xc2 && b <= 0xdf)
        len = 2;
    else if (b >= 0xe0 && b <= 0xef) {
        len = 3;
        lo = b == 0xe0 ? 0xa0 : 0x80;
        hi = b == 0xed ? 0x9f : 0xbf;
    } else if (b >= 0xf0 && b <= 0xf4) {
        len = 4;
        lo = b == 0xf0 ? 0x90 : 0x80;
        hi = b == 0xf4 ? 0x8f : 0xbf;
    } else
        return 0;
    if (left < len || p[1] < lo || p[1] > hi)
        return 0;
    for (qsizetype k = 2; k < len; ++k)
        if (p[k] < 0x80 || p[k] > 0xbf)
            return 0;
    return len;
}

// Escaped bytes are UTF-8, as browsers send them; a byte that starts no UTF-8 sequence is a Latin-1
// character, so links written one byte per character still read as they did.
void appendDecodedBytes(QString& out, const QByteArray& bytes) {
    const auto* p = reinterpret_cast<const uchar*>(bytes.constData());
    const qsizetype n = bytes.size();
    for (qsizetype i = 0; i < n;) {
        const qsizetype len = utf8SequenceAt(p + i, n - i);
        if (len == 0) {
            out += QChar(char16_t(p[i]));
            ++i;
            continue;
        }
        // Decoded here rather than by QString::fromUtf8, which drops a leading U+FEFF: "ad%EF%BB%BFmin" must
        // not read as "admin".
        const uchar* q = p + i;
        char32_t code = len == 1 ? q[0] : len == 2 ? q[0] & 0x1fu : len == 3 ? q[0] & 0x0fu : q[0] & 0x07u;
        for (qsizetype k = 1; k < len; ++k)
            code = (code << 6) | (q[k] & 0x3fu);
        if (QChar::requiresSurrogates(code)) {
            out += QChar(QChar::highSurrogate(code));
            out += QChar(QChar::lowSurrogate(code));
        } else {
            out += QChar(char16_t(code));
        }
        i += len;
    }
}

} // namespace

int hexDigitValue(char16_t c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

clsWEncode::clsWEncode() {
    for (int c = 0; c < 256; ++c) {
        const QChar ch{char16_t(c)};
        const bool plain = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        url_[size_t(c)] = plain ? QString(ch) : HexEscape(QString(ch));
        html_[size_t(c)] = QString(ch);
    }
    const QStringList codes = QString::fromLatin1(kCodes).split(u';');
    const QStringList names = QString::fromLatin1(kNames).split(u'|');
    Q_ASSERT(codes.size() == 101 && names.size() == 101);
    std::array<bool, 256> taken{};
    for (qsizetype i = 0; i < codes.size(); ++i) {
        const int code = codes[i].toInt();
        if (!taken[size_t(code)]) {
            html_[size_t(code)] = names[i];
            taken[size_t(code)] = true;
        }
        if (!entities_.contains(names[i]))
            entities_.insert(names[i], QChar(char16_t(code)));
        longestEntity_ = std::max(longestEntity_, names[i].size());
    }
}

QString clsWEncode::HexEscape(const QString& oneCharacter) {
    if (oneCharacter.size() != 1 || oneCharacter[0].unicode() > 0xff)
        return {};
    QString out;
    appendEscapedByte(out, uchar(oneCharacter[0].unicode()));
    return out;
}

QString clsWEncode::ovText2HTML(const QString& text) const {
    QString out;
    out.reserve(text.size() + text.size() / 4);
    for (const QChar c : text) {
        if (c.unicode() <= 0xff)
            out += html_[c.unicode()];
        else
            out += c;
    }
    return out;
}

QString clsWEncode::ovHTML2Text(const QString& text) const {
    QString out;
    out.reserve(text.size());
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n;) {
        if (text[i] == u'&') {
            // Only as far as the longest entity, so a text full of "&" stays one pass.
            const qsizetype semi = QStringView(text).mid(i + 1, longestEntity_ - 1).indexOf(u';');
            if (semi >= 0) {
                const auto it = entities_.constFind(text.mid(i, semi + 2));
                if (it != entities_.constEnd()) {
                    out += it.value();
                    i += semi + 2;
                    continue;
                }
            }
        }
        out += text[i++];
    }
    return out;
}

QString clsWEncode::ovEncodeURL(const QString& text) const {
    const QByteArray utf8 = text.toUtf8();
    // Written straight into a buffer of the longest size (a table entry is one or three characters): pages
    // encode every link, and one append per byte was most of their cost.
    QString out(utf8.size() * 3, Qt::Uninitialized);
    QChar* const start = out.data();
    QChar* w = start;
    for (const char b : utf8) {
        const QString& code = url_[uchar(b)];
        const QChar* from = code.constData();
        for (qsizetype i = 0, n = code.size(); i < n; ++i)
            *w++ = from[i];
    }
    out.truncate(w - start);
    return out;
}

QString clsWEncode::ovDecodeURL(const QString& text) const {
    QString in = text;
    in.replace(u'+', u' ');
    QString out;
    out.reserve(in.size());
    QByteArray bytes; // the escaped bytes of the run being read
    const qsizetype n = in.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = in[i];
        if (c == u'%') {
            // The escape is read from the piece up to the next "%"; a piece of fewer than two characters
            // loses its "%" and keeps the rest.
            if (i + 2 >= n || in[i + 1] == u'%' || in[i + 2] == u'%')
                continue;
            const int hi = hexDigitValue(in[i + 1].unicode());
            const int lo = hexDigitValue(in[i + 2].unicode());
            if (hi >= 0 && lo >= 0) {
                bytes += char(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        appendDecodedBytes(out, bytes);
        bytes.clear();
        out += c;
    }
    appendDecodedBytes(out, bytes);
    return out;
}

} // namespace tn::wencode
