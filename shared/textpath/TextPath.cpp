#include "shared/textpath/TextPath.h"

#include "platform/filenames/FileNames.h"
#include "platform/files/Files.h"
#include "platform/vbrt/VbRuntime.h"

#include <cmath>
#include <cstdlib>

namespace tn::textpath {

using vb::NumberFormat;

bool FileOrFolderExists(const QVariant& path) {
    const QString p = path.toString();
    return files::exists(p) || files::fileSize(p) > 0;
}

QString NormalizePath(const QVariant& path, bool addTrailingSeparator) {
    const QString t = path.toString().trimmed();
    QString out;
    out.reserve(t.size() + 1);
    // One pass over non-overlapping pairs: "///" leaves "//".
    for (qsizetype i = 0; i < t.size(); ++i) {
        out += t[i];
        if (t[i] == u'/' && i + 1 < t.size() && t[i + 1] == u'/')
            ++i;
    }
    if (addTrailingSeparator && !out.endsWith(u'/'))
        out += u'/';
    else if (!addTrailingSeparator && out.endsWith(u'/'))
        out.chop(1);
    return out;
}

namespace {

__extension__ typedef __int128 Int128; // sizes above 900 TB still format

// A value in ten-thousandths, formatted with exactly two decimals in the user's format.
QString twoDecimals(Int128 tenThousandths, const NumberFormat& fmt) {
    const Int128 q = tenThousandths / 100, r = tenThousandths % 100;
    const Int128 cents128 = q + ((r > 50 || (r == 50 && (q & 1))) ? 1 : 0);
    const long long cents = static_cast<long long>(cents128);
    QString text = vb::groupDigits(QString::number(cents / 100), fmt);
    const int fraction = static_cast<int>(cents % 100);
    text.reserve(text.size() + 3);
    text += fmt.decimalSeparator;
    text += QChar(u'0' + fraction / 10);
    text += QChar(u'0' + fraction % 10);
    return text;
}

} // namespace

QString SizeText(qint64 bytes, bool octets) {
    const NumberFormat fmt = NumberFormat::user();
    // Fixed point with four decimals, as the value is divided down.
    Int128 value = static_cast<Int128>(bytes < 0 ? 0 : bytes) * 10000;
    int unit = 0;
    while (value >= static_cast<Int128>(1024) * 10000 && unit < 4) {
        const Int128 q = value / 1024, r = value % 1024;
        value = q + ((r * 2 > 1024 || (r * 2 == 1024 && (q & 1))) ? 1 : 0);
        ++unit;
    }
    QString text = twoDecimals(value, fmt);
    if (unit == 0) {
        text.chop(3);
        return text + (octets ? QStringLiteral(" octets") : QStringLiteral(" bytes"));
    }
    if (text.endsWith(QStringLiteral("00")))
        text.chop(3);
    else if (text.endsWith(u'0'))
        text.chop(1);
    return text + u' ' + QStringLiteral("KMGT")[unit - 1] + (octets ? u'o' : u'B');
}

QString FormatBitrate(const QVariant& bitsPerSecond) {
    double v = bitsPerSecond.toDouble();
    if (!(v > 0))
        v = 0;
    return vb::formatNumber(v / 1000.0, 0, true, NumberFormat::user()) + QStringLiteral(" Kbps");
}

QString FormatFrequency(double hertz) {
    if (!(hertz > 0))
        hertz = 0;
    // Fixed point with four decimals, as the value is divided down.
    int64_t value = vb::roundToInt64(hertz * 10000);
    int unit = 0;
    while (value >= 1000LL * 10000 && unit < 3) {
        value = vb::divRoundHalfEven(value, 1000);
        ++unit;
    }
    QString text = twoDecimals(value, NumberFormat::user()) + u' ';
    if (unit > 0)
        text += QStringLiteral("KMG")[unit - 1];
    return text + QStringLiteral("Hz");
}

QString FormatDuration(double seconds) {
    if (!(seconds > 0))
        seconds = 0;
    const int64_t total = vb::roundToInt64(seconds);
    const int64_t h = total / 3600, m = (total / 60) % 60, s = total % 60;
    // Built by hand: every library item carries one, and three arg() calls cost more than the lookup.
    QString text = h < 10 ? QStringLiteral("0") + QString::number(h) : QString::number(h);
    text.reserve(text.size() + 6);
    for (const int64_t part : {m, s}) {
        text += u':';
        text += QChar(char16_t(u'0' + part / 10));
        text += QChar(char16_t(u'0' + part % 10));
    }
    return text;
}

QString SqlQuote(const QString& text) {
    QString out = text;
    out.replace(QLatin1Char('\''), QLatin1String("''"));
    return out;
}

QString ShortPath(const QString& path) {
    if (path.isEmpty())
        return {};
    // By the name's own bytes, so a name that is not valid UTF-8 resolves too.
    char* real = ::realpath(filenames::encodeName(path).constData(), nullptr);
    if (!real)
        return {};
    QString out = filenames::decodeName(real);
    std::free(real);
    return out;
}

QString CutAtNul(const QString& text) {
    return tn::vb::beforeNul(text);
}

} // namespace tn::textpath
