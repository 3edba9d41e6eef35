// The shipped pages on fuzzed requests, against a small library of three files: the first byte picks the
// page and the method, the text up to the first line break is the query, then header lines (cookies
// included) up to an empty line, then a form body. Each page runs whole, with its includes, the page objects
// and TnS reading the library, under a small budget.
#include "medialib/folders/WatchedFolders.h"
#include "medialib/library/LibraryConnection.h"
#include "medialib/refresh/RefreshRun.h"
#include "server/HttpParser.h"
#include "server/pages/PageEngine.h"
#include "server/tests/FuzzServer.h"

#include <QDir>
#include <QFile>
#include <QtEndian>

#include <cstddef>
#include <cstdint>

using namespace tn::server;

namespace {

// Builds a 44-byte WAV header over 16-bit mono samples at 8000 Hz. Each sample is (i * step) %
// 4000 - 2000, so it stays within -2000..1999. For example, 800 frames give 1600 data bytes. The
// different steps make the three files' contents differ.
QByteArray wavOf(int frames, int step) {
    QByteArray pcm;
    for (int i = 0; i < frames; ++i) {
        const qint16 v = qint16((i * step) % 4000 - 2000);
        pcm.append(reinterpret_cast<const char*>(&v), 2);
    }
    QByteArray h(44, '\0');
    char* p = h.data();
    memcpy(p, "RIFF", 4);
    // The RIFF size counts everything after its own 8 bytes: the 36 remaining header bytes plus
    // the data, so 1636 for 800 frames.
    qToLittleEndian<quint32>(quint32(36 + pcm.size()), p + 4);
    memcpy(p + 8, "WAVEfmt ", 8);
    qToLittleEndian<quint32>(16, p + 16);
    qToLittleEndian<quint16>(1, p + 20);    // PCM
    qToLittleEndian<quint16>(1, p + 22);    // mono
    qToLittleEndian<quint32>(8000, p + 24); // rate
    // Byte rate = 8000 frames per second × 2 bytes per frame; the next two fields are block align
    // 2 and 16 bits.
    qToLittleEndian<quint32>(16000, p + 28);
    qToLittleEndian<quint16>(2, p + 32);
    qToLittleEndian<quint16>(16, p + 34);
    memcpy(p + 36, "data", 4);
    qToLittleEndian<quint32>(quint32(pcm.size()), p + 40);
    return h + pcm;
}

class NoSink : public PageSink {
public:
    // Every dispatch reports failure, so no page output goes anywhere.
    bool dispatch(int, const QByteArray&, bool) override { return false; }
};

struct Site {
    QStringList pages;
    std::unique_ptr<pages::PageEngine> engine;
};

// Built once on the first input and never freed, so every run shares one library and one engine.
// The steps must keep this order: write the music files, make a fresh library from the template,
// open it, watch and refresh the music folder so the three files are indexed, then list the pages
// and make the engine.
Site& site() {
    static Site* made = [] {
        auto* s = new Site;
        const QString home = fuzz::fuzzHome();
        const QString music = home + QStringLiteral("/music");
        fuzz::putFile(music + QStringLiteral("/Harbour Lights/Northern Shore/01 Morning Tide.wav"), wavOf(800, 97));
        fuzz::putFile(music + QStringLiteral("/Harbour Lights/Quiet Rooms/Paper Lantern.wav"), wavOf(600, 31));
        fuzz::putFile(music + QStringLiteral("/Velvet Engine/Björk & Co/Saturday Rain.wav"), wavOf(400, 53));
        const QString library = tn::medialib::libraryDatabasePath();
        QDir().mkpath(QFileInfo(library).absolutePath());
        // QFile::copy does not overwrite an existing file, so a library left by an earlier run is
        // removed first.
        QFile::remove(library);
        if (!QFile::copy(tn::medialib::libraryTemplatePath(), library))
            __builtin_trap(); // no template next to the build: nothing below would mean anything
        // Gives the owner write access, so the copy is writable even if the template file was not.
        QFile::setPermissions(library, QFile::ReadOwner | QFile::WriteOwner);
        auto& connection = tn::medialib::LibraryConnection::current();
        if (!connection.open(library))
            __builtin_trap();
        tn::medialib::WatchedFolders folders;
        folders.refresh();
        folders.add(music);
        tn::medialib::RefreshHooks hooks;
        tn::medialib::RefreshRun(connection.database(), hooks).run();
        connection.database().run(QStringLiteral("INSERT OR REPLACE INTO CONFIG (KEY, VALUE) VALUES ('SERVERLOGIN', '0')"));
        const QString webRoot = QStringLiteral(TN_WEBROOT_DIR);
        // Sorted by name, so a given first byte always picks the same page.
        s->pages = QDir(webRoot).entryList({QStringLiteral("*.tns")}, QDir::Files, QDir::Name);
        pages::PageEngineOptions options;
        options.webRoot = webRoot;
        options.library = library;
        options.stepLimit = 2'000'000;
        options.timeLimitMs = 10'000;
        s->engine = std::make_unique<pages::PageEngine>(options);
        return s;
    }();
    return *made;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The first byte is the selector, so an empty input has nothing to run.
    if (size < 1 || size > 16 * 1024)
        return 0;
    Site& s = site();
    if (s.pages.isEmpty())
        __builtin_trap();
    const QByteArray input(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
    // The page comes from the whole byte modulo the page count, and the top bit picks POST. With
    // five pages, byte 0x83 (131) gives page 1 as a POST.
    const QString page = s.pages[data[0] % s.pages.size()];
    const bool post = data[0] & 0x80;
    const qsizetype lineEnd = input.indexOf('\n');
    QByteArray query = lineEnd < 0 ? input : input.first(lineEnd);
    // Spaces become '+' and CRs are dropped, so the query cannot split the request line.
    query.replace(' ', '+').replace('\r', "");
    const QByteArray rest = lineEnd < 0 ? QByteArray() : input.sliced(lineEnd + 1);
    const qsizetype headersEnd = rest.indexOf("\n\n");
    QByteArray headers = headersEnd < 0 ? rest : rest.first(headersEnd);
    const QByteArray body = headersEnd < 0 ? QByteArray() : rest.sliced(headersEnd + 2);
    // CR LF is first folded to LF and then every LF widened, so bare LFs and CR LFs both end up as
    // one CR LF each.
    headers.replace("\r\n", "\n").replace('\n', "\r\n");
    QByteArray request = (post ? "POST /" : "GET /") + page.toLatin1() + '?' + query + " HTTP/1.1\r\nHost: x\r\n";
    if (!headers.isEmpty())
        request += headers + "\r\n";
    if (post)
        request += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    request += "\r\n" + (post ? body : QByteArray());

    clsHTTPParser parser;
    parser.setHTTPData(request);
    // Requests the parser rejects are skipped, so only valid ones reach the engine.
    if (!parser.ValidRequest())
        return 0;
    parser.SetRemoteIP(QStringLiteral("127.0.0.1"));
    PageRun run;
    run.parser = &parser;
    run.filePath = QStringLiteral(TN_WEBROOT_DIR) + u'/' + page;
    NoSink sink;
    s.engine->runPage(run, sink);
    // Also feeds downloadPath the first 40 query bytes as a path, against the same parser.
    s.engine->downloadPath(QString::fromLatin1(query.left(40)), parser);
    return 0;
}
