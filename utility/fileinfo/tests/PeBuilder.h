#pragma once
// Tiny PE files with a version resource, built at test time.
#include <QByteArray>
#include <QPair>
#include <QString>
#include <QVector>

#include <cstdint>

namespace tn::test {

struct PeSpec {
    bool pe32plus = false;
    bool validFixed = true;
    uint32_t fileMS = 0x00010000, fileLS = 0, productMS = 0x00010000, productLS = 0;
    uint32_t os = 0x00040004, type = 1, subtype = 0;
    QVector<uint32_t> translations; // language id | code page << 16
    QVector<QPair<QString, QVector<QPair<QString, QString>>>> tables;
};

QByteArray buildPe(const PeSpec& spec);
// The version block alone (what the resource holds).
QByteArray buildVersionBlock(const PeSpec& spec);

} // namespace tn::test
