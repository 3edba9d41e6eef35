// Scripting.Dictionary: keys in insertion order, looked up by value (texts by binary or text comparison).
#include "vbscript/Engine.h"
#include "vbscript/Host.h"
#include "vbscript/EngineLocale.h"

#include <QHash>

namespace tn::vbs {

namespace {

// `keys_` and `items_` stay aligned by position, and `index_` maps each key's canonical text to
// that position. Every method that changes one of the three updates the others to keep the
// pairing.
class Dictionary : public HostObject {
public:
    Dictionary() : HostObject(describe()) {}

    static const ClassDesc& describe() {
        // The description is built once, on first use, and shared by every instance. Item is the
        // default member, and For Each walks the keys as they stand when it starts.
        static const ClassDesc d =
            ClassBuilder<Dictionary>("Dictionary")
                .method("Add", &Dictionary::add)
                .method("Exists",
                        [](Dictionary& self, const Args& a) {
                            if (a.size() != 1)
                                raise(err::WrongArgCount);
                            return Value(self.index_.contains(self.keyOf(a[0])));
                        })
                .get("Item", [](Dictionary& self, const Args& a) { return self.item(a); })
                .let("Item",
                     [](Dictionary& self, const Args& a, const Value& v) { self.setItem(a, letValue(v)); })
                .set("Item", [](Dictionary& self, const Args& a, const Value& v) { self.setItem(a, v); })
                .let("Key", [](Dictionary& self, const Args& a, const Value& v) { self.rename(a, v); })
                .method("Items", [](Dictionary& self) { return self.column(false); })
                .method("Keys", [](Dictionary& self) { return self.column(true); })
                .method("Remove", &Dictionary::remove)
                .method("RemoveAll",
                        [](Dictionary& self) {
                            self.keys_.clear();
                            self.items_.clear();
                            self.index_.clear();
                        })
                .get("Count", [](Dictionary& self) { return Value(static_cast<int>(self.keys_.size())); })
                .get("CompareMode", [](Dictionary& self) { return Value(self.textCompare_ ? 1 : 0); })
                .let("CompareMode",
                     [](Dictionary& self, const Value& v) {
                         int64_t m = toLong(v);
                         // The mode can change only while the dictionary is empty. Modes 1 and 2
                         // both turn on text mode, so reading CompareMode back gives 1 for either.
                         if (m < 0 || m > 2 || !self.keys_.empty())
                             raise(err::InvalidCall);
                         self.textCompare_ = m != 0;
                     })
                .defaultMember("Item")
                .forEach([](Dictionary& self) { return self.keys_; })
                .build();
        return d;
    }

private:
    static Value letValue(const Value& v) { return v.isObject() ? v : v; }

    // Keys compare by value: numbers by their numeric value, texts by their characters (without case in text
    // mode), objects by identity.
    QString keyOf(const Value& k0) const {
        const Value& k = k0;
        switch (k.type()) {
        case VT::String:
            // In text mode "ABC" and "abc" both become "sabc".
            return QLatin1Char('s') + (textCompare_ ? k.rawString().toLower() : k.rawString());
        case VT::Empty:
            return QStringLiteral("e");
        case VT::Null:
            return QStringLiteral("z");
        case VT::Object:
            return QStringLiteral("o%1").arg(reinterpret_cast<quintptr>(k.rawObject()));
        case VT::Array:
        case VT::Missing:
            raise(err::TypeMismatch);
        case VT::Date:
            return QLatin1Char('d') + locale::formatDouble(k.rawDouble());
        default:
            return QLatin1Char('n') + locale::formatDouble(toDouble(k));
        }
    }

    void add(Value key, Value item) {
        QString k = keyOf(key);
        // A duplicate key raises before anything is stored. The new position is the old size, the
        // slot the pushes below fill.
        if (index_.contains(k))
            raise(err::KeyExists);
        index_.insert(k, static_cast<int>(keys_.size()));
        keys_.push_back(std::move(key));
        items_.push_back(std::move(item));
    }

    Value item(const Args& a) {
        if (a.size() != 1)
            raise(err::WrongArgCount);
        QString k = keyOf(a[0]);
        auto it = index_.constFind(k);
        if (it != index_.constEnd())
            return items_[static_cast<size_t>(*it)];
        // Reading a missing key adds it with an empty item.
        index_.insert(k, static_cast<int>(keys_.size()));
        keys_.push_back(a[0]);
        items_.emplace_back();
        return Value();
    }

    void setItem(const Args& a, const Value& v) {
        if (a.size() != 1)
            raise(err::WrongArgCount);
        QString k = keyOf(a[0]);
        auto it = index_.constFind(k);
        if (it != index_.constEnd()) {
            items_[static_cast<size_t>(*it)] = v;
            return;
        }
        index_.insert(k, static_cast<int>(keys_.size()));
        keys_.push_back(a[0]);
        items_.push_back(v);
    }

    void rename(const Args& a, const Value& newKey) {
        if (a.size() != 1)
            raise(err::WrongArgCount);
        QString k = keyOf(a[0]);
        auto it = index_.constFind(k);
        if (it == index_.constEnd())
            raise(err::ElementNotFound);
        QString nk = keyOf(newKey);
        // Renaming a key to itself (or to an equal key) raises KeyExists, because that key text is
        // still in the index. The position and item stay the same.
        if (index_.contains(nk))
            raise(err::KeyExists);
        int i = *it;
        index_.remove(k);
        index_.insert(nk, i);
        keys_[static_cast<size_t>(i)] = newKey;
    }

    void remove(Value key) {
        QString k = keyOf(key);
        auto it = index_.constFind(k);
        if (it == index_.constEnd())
            raise(err::ElementNotFound);
        size_t i = static_cast<size_t>(*it);
        index_.remove(k);
        keys_.erase(keys_.begin() + static_cast<ptrdiff_t>(i));
        items_.erase(items_.begin() + static_cast<ptrdiff_t>(i));
        // Erasing shifts every later entry down one place, so each index above `i` drops by one.
        // For example, with keys a, b and c, removing b moves c from 2 to 1. This makes removal
        // linear in the size.
        for (auto& idx : index_)
            if (static_cast<size_t>(idx) > i)
                --idx;
    }

    Value column(bool keys) const {
        const std::vector<Value>& src = keys ? keys_ : items_;
        // The upper bound passed is the count minus one, which for an empty dictionary is −1.
        auto* a = new ArrayData({static_cast<int64_t>(src.size()) - 1});
        a->data() = src;
        return Value::array(a);
    }

    // These are the keys as given, kept for Keys, the For Each walk and the Key rename, apart from
    // the canonical text used in `index_`.
    std::vector<Value> keys_;
    std::vector<Value> items_;
    // Maps each key's canonical text from `keyOf` to its position in `keys_` and `items_`.
    QHash<QString, int> index_;
    bool textCompare_ = false;
};

} // namespace

Value createDictionary() {
    // Each call makes a new, empty dictionary in binary compare mode.
    return Value(static_cast<Object*>(new Dictionary));
}

} // namespace tn::vbs
