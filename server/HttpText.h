#pragma once
// The small table-driven pieces of the server's answers: version and banner, request method codes, HTTP
// dates, the local-network address rule and the fixed error pages.
#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QString>

namespace tn::server {

constexpr int kVersionMajor = 0;
constexpr int kVersionMinor = 1;
constexpr int kVersionRevision = 70;

// "0.1.70"
QString versionNumber();
// "0.1.70 (Beta)", as the control link and pages report it.
QString VersionText();
// "Tunaro-Server/0.1.70"
const QByteArray& ServerBanner();

enum RequestMethod { kGet = 0, kHead = 1, kPost = 2, kOtherMethod = 9 };
// By the request's first characters, exact case: "GET ", "POST ", "HEAD ".
int RequestMethodOf(QByteArrayView request);

// "Sun, 06 Nov 1994 08:49:37 GMT" for a moment given as seconds since 1970 (UTC).
QByteArray httpDateOfEpoch(qint64 secondsSinceEpoch);
// The moment of a date and time (a local one is converted); an invalid value means now.
QByteArray HttpDate(const QDateTime& d = QDateTime());

// The page shown for a script error, the same whatever failed: what failed and where goes to the server's log
// only, since any client (a proxy's too) may read the page.
QString ScriptErrorNotice();
// Complete 404, 400 and 503 answers, header block and page. The name is HTML-escaped.
QByteArray NotFoundResponse(const QString& name);
QByteArray BadRequestResponse();
// Why the server does not answer a request now: every place is taken (a moment later one may be free), the
// server is short of memory (which may last as long as the server's limit does), or the library could not be
// read in the page's time (another program holds it).
enum class Unavailable { Busy, ShortOfMemory, LibraryBusy };
// Every answer that says "come back later" is one of these, or a page's answer made of its parts below: 503
// with Retry-After.
QByteArray ServiceUnavailableResponse(Unavailable why = Unavailable::Busy);
struct BusyParts {
    QByteArray status;  // "503 Service Unavailable"
    qint64 retryAfterS; // how long the visitor had better wait, unless the answer knows better
    QByteArray body;
};
const BusyParts& busyParts(Unavailable why = Unavailable::Busy);
// The Retry-After header line of a wait of `seconds`.
QByteArray retryAfterLine(qint64 seconds);
// Says on standard error, without allocating, that `what` found the process short of memory, with its address
// space in use and its limit; at most once a minute.
void sayShortOfMemory(const char* what);

// A Content-Disposition value whose quoted file name is not plain ASCII, as browsers read it: the name in
// UTF-8, percent-encoded, as filename*, after an ASCII stand-in ("_" for each other character) as filename.
// The bytes of a file name that are not valid UTF-8 are taken as Latin-1 characters. Any other value, and
// one that has a filename* already, is returned as it is.
QString contentDispositionValue(const QString& value);

// The text after the last "/" or "\" (all of it when there is none).
QString FileNameOf(const QString& path);

} // namespace tn::server
