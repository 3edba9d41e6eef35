/*
 * Resolves bound-class members: ClassDesc hands out member ids, and HostObject routes script
 * calls, writes and For Each through them.
 */
#include "vbscript/Host.h"

namespace tn::vbs {

// Names that differ only in case share one id, so a get, a let and a set added separately merge
// into one member, and the first spelling is kept.
int ClassDesc::add(const QString& name) {
    const QString key = name.toLower();
    auto it = index_.constFind(key);
    if (it != index_.constEnd())
        return *it;
    int id = static_cast<int>(members_.size());
    members_.push_back(MemberDesc{name, {}, {}, {}});
    index_.insert(key, id);
    return id;
}

Value HostObject::call(int id, const Args& args) {
    const MemberDesc& m = desc_->member(id);
    if (!m.get)
        raise(err::NoSuchMember);
    return m.get(*this, args);
}

void HostObject::assign(int id, const Args& args, const Value& value, bool isSet) {
    const MemberDesc& m = desc_->member(id);
    // Each kind of write falls back to the other, so a property with only a Let writer still
    // accepts Set.
    const MemberPut& put = isSet ? (m.set ? m.set : m.let) : (m.let ? m.let : m.set);
    if (!put)
        raise(err::NoSuchMember);
    put(*this, args, value);
}

bool HostObject::enumerate(std::vector<Value>& items) {
    if (!desc_->enumerator())
        return false;
    items = desc_->enumerator()(*this);
    return true;
}

} // namespace tn::vbs
