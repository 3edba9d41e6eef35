#pragma once
// The one writer of answer header blocks: file and page answers, a flushed page's first block and the fixed
// error answers all go through it, so every line ends clean and the block ends with its empty line.
#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace tn::server {

// Text bound for a header line: CR, LF and the other control characters taken out.
QString headerSafe(const QString& text);
QByteArray headerSafe(QByteArrayView text);

// Header lines from outside (a page) as one block: every line ends clean, stray CR or LF go, empty lines go.
QByteArray cleanHeaderBlock(QByteArrayView text);

// The current HTTP date, made once a second.
QByteArray dateNow();

// Lines in the order they are added; values lose their control characters.
class HeaderBlock {
public:
    explicit HeaderBlock(QByteArrayView statusLine);
    HeaderBlock& line(QByteArrayView name, QByteArrayView value);
    // Several lines from outside, cleaned as cleanHeaderBlock does.
    HeaderBlock& lines(QByteArrayView block);
    // The block with its closing empty line.
    QByteArray finish() &&;

private:
    QByteArray text_;
};

// What a file or page answer says about itself; written in the fixed order of those answers.
struct AnswerFacts {
    bool partial = false;       // 206
    QByteArray status;          // another status, such as a failed page's "500 Internal Server Error"
    qint64 contentLength = 0;
    QByteArray extra;           // page lines, range lines, "Content-encoding: gzip"
    QByteArray type;            // Content-Type, unless the extra lines hold one
    qint64 lastModified = -1;   // seconds since 1970, unless the extra lines hold one; -1: no such line
    bool keepAlive = true;
    QByteArray cacheControl;    // "" for none
};
QByteArray answerHead(const AnswerFacts& facts);

// The first block of a page that flushes: no length, the connection closes after the page.
QByteArray flushedHead(QByteArrayView pageHeader, QByteArrayView sessionCookieLine);

// The head of a fixed error answer.
QByteArray errorHead(QByteArrayView statusLine, qint64 contentLength);

} // namespace tn::server
