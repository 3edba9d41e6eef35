#include "shared/colors/Colors.h"

#include <QGuiApplication>
#include <QPalette>

namespace tn::color {

namespace {

// The system colour indexes a stored value can name, with the palette entry that plays the same part.
bool paletteEntry(int index, QPalette::ColorGroup& group, QPalette::ColorRole& role) {
    group = QPalette::Active;
    switch (index) {
    case 0x00: role = QPalette::Mid; return true;              // scroll bars
    case 0x01: role = QPalette::Window; return true;           // desktop
    case 0x02: role = QPalette::Highlight; return true;        // active title bar
    case 0x03: group = QPalette::Inactive; role = QPalette::Highlight; return true; // inactive title bar
    case 0x04: role = QPalette::Window; return true;           // menu bar
    case 0x05: role = QPalette::Base; return true;             // window background
    case 0x06: role = QPalette::Shadow; return true;           // window frame
    case 0x07: role = QPalette::WindowText; return true;       // menu text
    case 0x08: role = QPalette::Text; return true;             // window text
    case 0x09: role = QPalette::HighlightedText; return true;  // title bar text
    case 0x0A: role = QPalette::Window; return true;           // active border
    case 0x0B: group = QPalette::Inactive; role = QPalette::Window; return true; // inactive border
    case 0x0C: role = QPalette::Dark; return true;             // application workspace
    case 0x0D: role = QPalette::Highlight; return true;        // highlight
    case 0x0E: role = QPalette::HighlightedText; return true;  // highlight text
    case 0x0F: role = QPalette::Button; return true;           // button face
    case 0x10: role = QPalette::Dark; return true;             // button shadow
    case 0x11: group = QPalette::Disabled; role = QPalette::Text; return true; // grey text
    case 0x12: role = QPalette::ButtonText; return true;       // button text
    case 0x13: group = QPalette::Inactive; role = QPalette::HighlightedText; return true; // inactive caption text
    case 0x14: role = QPalette::Light; return true;            // 3D highlight
    case 0x15: role = QPalette::Shadow; return true;           // 3D dark shadow
    case 0x16: role = QPalette::Midlight; return true;         // 3D light
    case 0x17: role = QPalette::ToolTipText; return true;      // tooltip text
    case 0x18: role = QPalette::ToolTipBase; return true;      // tooltip background
    default: return false;
    }
}

} // namespace

int32_t translateColor(int32_t value) {
    if (value >= 0)
        return value;
    const uint32_t bits = uint32_t(value);
    if ((bits & 0x7FFFFF00u) != 0)
        return 0;
    QPalette::ColorGroup group;
    QPalette::ColorRole role;
    if (!paletteEntry(int(bits & 0xFF), group, role))
        return 0;
    const QPalette palette = qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::palette()
                                                                                         : QPalette(QColor(0xEF, 0xEF, 0xEF));
    return fromQColor(palette.color(group, role));
}

QColor toQColor(int32_t value) {
    const int32_t c = translateColor(value);
    return QColor(red(c), green(c), blue(c));
}

int32_t fromQColor(const QColor& color) {
    const QColor c = color.toRgb();
    return rgb(c.red(), c.green(), c.blue());
}

} // namespace tn::color
