// An update server's reply text and its version and note, read as the update check reads them.
#include "desktop/engine/UpdateCheck.h"

#include <cstddef>
#include <cstdint>

// Parses arbitrary bytes as a reply. It traps if a redirect leaves the host that the accept
// callback allows, if a comparison falls outside 0 to 2, or if a version does not compare equal to
// itself. Splitting the message only has to return.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const QUrl base(QStringLiteral("https://updates.example/getinfo2.asp"));
    const tn::desktop::UpdateReply reply = tn::desktop::ParseUpdateReply(
        text, base, [](const QUrl& u) { return u.host() == u"updates.example"; });
    if (!reply.redirect.isEmpty() && reply.redirect.host() != u"updates.example")
        __builtin_trap();
    const qint16 order = tn::desktop::CompareVersions(QStringLiteral("1.0.1"), reply.version);
    if (order < 0 || order > 2 || tn::desktop::CompareVersions(reply.version, reply.version) != 0)
        __builtin_trap();
    QString title, body;
    tn::desktop::SplitUpdateMessage(reply.message, title, body);
    return 0;
}
