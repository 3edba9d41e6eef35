#pragma once
// The saved design-time properties of a control: keys match without regard to case and are written in lower
// case; a value equal to its default is not written.
#include <QString>
#include <QVariant>
#include <QVariantMap>

namespace tn::controls {

class PropertyBag {
public:
    PropertyBag() = default;
    explicit PropertyBag(QVariantMap values) : values_(std::move(values)) {}

    QVariant read(const QString& key, const QVariant& defaultValue) const;
    void write(const QString& key, const QVariant& value, const QVariant& defaultValue);
    const QVariantMap& values() const { return values_; }
    QStringList keys() const { return values_.keys(); }

private:
    QVariantMap values_;
};

} // namespace tn::controls
