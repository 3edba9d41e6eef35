#pragma once
// Service names and the quoting of unit and desktop files; private to the services layer.
#include <QByteArray>
#include <QString>

namespace tn::services {

// Not blank, no "\" or "/", no control characters, at most 200 characters.
bool isUsableName(const QString& name);
// One word of a systemd ExecStart= or Environment= line.
QString unitQuote(const QString& word);
// One word of a desktop entry's Exec key, ready to stand in the file.
QString desktopExecQuote(const QString& word);
// A desktop entry string value.
QString desktopValue(const QString& text);
bool hasLineBreak(const QString& text);

struct ServiceSpec;
// The user systemd unit of a service.
QByteArray systemdUnitText(const ServiceSpec& spec);

} // namespace tn::services
