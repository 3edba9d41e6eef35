#pragma once
// TnS.Config reads and writes text settings in CONFIG by key.
#include "scripting/Library.h"
#include "vbscript/Host.h"

#include <QString>

#include <memory>
#include <optional>

namespace tn::scripting {

class Config : public vbs::HostObject {
public:
    explicit Config(std::shared_ptr<Library> lib);
    void setLibrary(std::shared_ptr<Library> lib) { lib_ = std::move(lib); }

    // A missing row reads as `defaultValue`; without one, as the login settings' shared default.
    QString value(const QString& key, const std::optional<QString>& defaultValue = std::nullopt);
    void setValue(const QString& key, const QString& value);

    static const vbs::ClassDesc& describe();

private:
    std::shared_ptr<Library> lib_;
};

} // namespace tn::scripting
