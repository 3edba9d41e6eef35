#pragma once
// The request parser: one complete request (head and body) in, the facts the dispatcher and the pages read
// out. Works on the received bytes, one character per byte.
#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

namespace tn::server {

struct RequestCookie {
    QString name; // upper case
    QString value;
};

class clsHTTPParser {
public:
    // What one request can make the server hold: more cookies or variables than this are ignored.
    static constexpr int kMaxCookies = 200;
    static constexpr int kMaxVariables = 1000;

    clsHTTPParser() { Reset(); }

    // Stores the request and parses it.
    void setHTTPData(const QByteArray& request);
    QByteArray HTTPData() const { return data_; }

    void Reset();
    void ClearVars();

    bool ValidRequest() const { return valid_; }
    int formMethod() const { return formMethod_; }
    // A POST that brings a body (a form to read).
    bool hasForm() const { return bodyAt_ >= 0 && bodyAt_ < data_.size(); }
    bool KeepAlive() const { return keepAlive_; }
    bool AcceptGZipEncoding() const { return acceptGzip_; }
    const QByteArray& RangeRequest() const { return range_; }
    QString HostAddr() const { return QString::fromLatin1(host_); }
    QString DocumentQueryString() const { return QString::fromLatin1(query_); }

    // As sent (not decoded); "\" of the target reads as "/" in path and title.
    const QByteArray& documentUrlBytes() const { return url_; }
    const QByteArray& documentPathBytes() const { return path_; }
    const QByteArray& documentTitleBytes() const { return title_; }
    QString DocumentUrl() const { return QString::fromLatin1(url_); }
    QString DocumentPath() const { return QString::fromLatin1(path_); }
    QString DocumentTitle() const { return QString::fromLatin1(title_); }
    void setDocumentUrl(const QByteArray& v) { url_ = v; }
    void setDocumentPath(const QByteArray& v) { path_ = v; }
    void setDocumentTitle(const QByteArray& v) { title_ = v; }

    qint32 SessionID() const { return sessionId_; }
    // The session token the TNS_SESSIONID cookie names (its first occurrence); "" when none or when it is
    // not letters and digits.
    const QString& sessionToken() const { return sessionToken_; }
    void setSessionID(qint32 id) { sessionId_ = id; }
    QString RemoteIP() const { return remoteIp_; }
    void SetRemoteIP(const QString& ip) { remoteIp_ = ip; }

    // By name (any case): method 0 query, 1 form, 3 the request's own, 4 query then form.
    QString RequestVar(const QString& name, int method = 0) const;
    // The query's variable names, sorted and joined by "&"; with `words`, each followed by "=" and its value
    // where that is a word of letters (a view, a section), lower case. Reads no form.
    QString queryShape(bool words) const;
    // POST bodies read into variables in this process: only what asks for a form variable pays for one.
    static quint64 formBodiesRead();
    // Cookies other than the session id, in the order first seen.
    const QList<RequestCookie>& cookies() const { return cookies_; }

private:
    void parse();

    QByteArray data_;
    bool valid_ = false;
    int formMethod_ = 0;
    bool keepAlive_ = true;
    bool acceptGzip_ = false;
    QByteArray range_;
    QByteArray host_;
    QByteArray url_;
    QByteArray query_;
    QByteArray path_;
    QByteArray title_;
    qint32 sessionId_ = 0;
    QString sessionToken_;
    QString remoteIp_;
    QHash<QString, QString> queryVars_;
    // A POST body is read into variables only when something asks for one (a page, the media page test).
    mutable QHash<QString, QString> formVars_;
    mutable bool formParsed_ = true;
    qsizetype bodyAt_ = -1;
    const QHash<QString, QString>& formVars() const;
    QList<RequestCookie> cookies_;
};

// Splits "a=1&b=%41" into lower-case names and URL-decoded values; pieces without a name are skipped and the
// last of a name wins; pieces after the first `maxPieces` are ignored.
void parseFormText(QByteArrayView text, QHash<QString, QString>& vars,
                   int maxPieces = clsHTTPParser::kMaxVariables);

// The session token of a whole request, read as the parser reads it.
QString sessionTokenOf(QByteArrayView request);

} // namespace tn::server
