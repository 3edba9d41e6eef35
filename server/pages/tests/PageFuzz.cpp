// Page texts as a web root may hold them: decoding, include expansion (the page includes itself and one other
// file) and the translation; then the engine's compile step on the result.
#include "server/pages/PageTranslate.h"
#include "vbscript/Engine.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 64 * 1024)
        return 0;
    const QString page = tn::server::pages::pageTextOf(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    const QString expanded = tn::server::pages::expandIncludes(page, [&](const QString& name, QString* text) {
        if (name == u"self.inc")
            *text = page;
        else if (name == u"x.inc")
            *text = QStringLiteral("<%= 1 %>\r\n");
        else
            return false;
        return true;
    });
    if (expanded.size() > tn::server::pages::kMaxTranslatedLength + page.size())
        __builtin_trap();
    const QString script = tn::server::pages::translatePage(expanded);
    if (!script.isEmpty() && !script.endsWith(QStringLiteral("\r\n")))
        __builtin_trap();
    tn::vbs::Engine engine;
    engine.check(script);
    return 0;
}
