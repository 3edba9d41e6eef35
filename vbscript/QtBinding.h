#pragma once
// Binds a QObject without per-class code: its Q_PROPERTY properties and its Q_INVOKABLE methods and public
// slots become script members (found without regard to case). Methods with default arguments accept the
// shorter calls; a class info "DefaultMember" names the default member.
#include "vbscript/Value.h"

#include <QObject>

namespace tn::vbs {

// A script object for `object`. The object is not owned; once it is destroyed, every use raises error 424.
Value wrapQObject(QObject* object);

// Conversions between script values and QVariant, as used for Qt-bound members.
Value fromVariant(const QVariant& v);
QVariant toVariant(const Value& v, QMetaType target);

} // namespace tn::vbs
