#pragma once
// Language texts and language files (*.lng).
//
// A language text is UTF-8, lines separated by CR LF. Line 1 is "TNLF V1.0$<LCID>$<name>"; every later line
// is a comment (first non-space character ";"), an entry "key=text" ("||" in the text stands for a line
// break), or ignored (no "="). A language file is a 26-byte little-endian header (LangFileHeader) followed by
// the language text compressed as a gzip stream.
#include <QByteArray>
#include <QList>
#include <QString>
#include <cstdint>

namespace tn::lang {

constexpr char kTextMarker[] = "TNLF V";
constexpr int kHeaderSize = 26;
constexpr int32_t kHeaderConst = 760920;
// A language text shorter than this is not worth a file: the writer makes none.
constexpr qsizetype kMinSourceChars = 1024;
// Limits on what the reader accepts; real language texts are a small fraction of either.
constexpr qint64 kMaxFileSize = qint64(16) * 1024 * 1024;
constexpr qint64 kMaxTextSize = qint64(16) * 1024 * 1024;

struct LangFileHeader {
    char Magic[4] = {'T', 'N', 'L', 'F'};
    uint8_t VersionMajor = 1;
    uint8_t VersionMinor = 0;
    int32_t HeaderConst = kHeaderConst;
    int32_t SourceLength = 0;
    double SourceDate = 0; // OLE date, local time
    int32_t PayloadLength = 0;
};

// The header line and entries of a language text.
struct LangText {
    bool valid = false;   // begins with the marker
    QString lcidField;    // header field 2, trimmed
    QString nameField;    // header field 3, trimmed
    bool hasName = false; // the header line has a third field
    struct Entry {
        QString key;
        QString text;
    };
    QList<Entry> entries; // in file order
};

LangText parseLangText(const QString& text);

// The header line for an LCID and a language name.
QString headerLine(int32_t lcid, const QString& name);

// The bytes of a language file holding `text`; empty (ok = false) when the text is too short or does not
// compress.
QByteArray encodeLangText(const QString& text, int32_t sourceLength, double sourceDate, bool* ok = nullptr);
// The language text held in the bytes of a language file; empty when the header, the payload length or the
// payload is not right.
QString decodeLangBytes(const QByteArray& fileBytes);
// What is wrong with the bytes of a language file, for tools that report it.
enum class LangFileFault { None, Header, Payload, TrailingData };
// Like decodeLangBytes, but also refuses bytes after the compressed text, and says what is wrong.
LangFileFault checkLangBytes(const QByteArray& fileBytes, QString* text);
// Reads and checks the header alone.
bool readHeader(const QByteArray& fileBytes, LangFileHeader* header);

// Makes a language file from a language text file; the target is replaced only once the new file is
// complete. False when nothing was written.
bool EncodeLangFile(const QString& sourcePath, const QString& targetPath);
// The language text of a language file; empty when there is none.
QString DecodeLangFile(const QString& path);

} // namespace tn::lang
