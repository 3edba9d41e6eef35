#pragma once
// The version resource of a PE file (program or library), read by a bounded parser: every offset and length
// is checked against the bytes at hand, loops always advance, and nothing is allocated beyond the input's
// size.
#include <QByteArray>
#include <QMap>
#include <QString>
#include <QVector>

#include <cstdint>
#include <optional>

namespace tn::utility {

struct VersionResource {
    // The fixed record; absent when the root block cannot be read.
    bool hasFixed = false;
    uint32_t fileVersionMS = 0, fileVersionLS = 0;
    uint32_t productVersionMS = 0, productVersionLS = 0;
    uint32_t fileOS = 0, fileType = 0, fileSubtype = 0;
    // Language id in the low word, code page in the high word.
    QVector<uint32_t> translations;
    // String tables by their key ("040904B0", upper case), each holding name -> value.
    QMap<QString, QMap<QString, QString>> strings;

    // A string value by table key and name, both compared without regard to case; "" when missing.
    QString string(const QString& tableKey, const QString& name) const;
};

// nullopt when the bytes are not a PE file or it has no version resource.
std::optional<VersionResource> parseVersionResource(const uchar* data, size_t size);
std::optional<VersionResource> parseVersionResource(const QByteArray& bytes);

} // namespace tn::utility
