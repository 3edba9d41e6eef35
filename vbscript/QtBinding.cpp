/*
 * Wraps a QObject as a script Object by building, once per meta-object, a member table from its
 * own properties and public methods and slots, keyed by lower-case name. The table is cached
 * process-wide behind a mutex and shared by every wrapper of that class. `call` and `assign` look
 * members up by id in that table and reach the object through a QPointer. `fromVariant` and
 * `toVariant` convert values in both directions.
 */
#include "vbscript/QtBinding.h"

#include "vbscript/Convert.h"
#include "vbscript/Errors.h"
#include "vbscript/EngineLocale.h"

#include <QDateTime>
#include <QHash>
#include <QMetaMethod>
#include <QMetaProperty>
#include <QPointer>
#include <QVariant>
#include <memory>
#include <mutex>

namespace tn::vbs {

namespace {

// A name can carry both a property index and method indexes; `call` uses the methods whenever
// there are any.
struct QtMember {
    QString name;
    int property = -1;
    std::vector<int> methods; // overloads (default arguments give one per argument count)
};

// `index` maps a lower-cased name to its position in `members`; `defaultMember` is such a position
// or -1.
struct QtClass {
    std::vector<QtMember> members;
    QHash<QString, int> index;
    int defaultMember = -1;
};

// Entries are never removed and each table sits behind a shared_ptr, so the returned reference
// stays valid. The lock is held while a table is built, so a class is built only once even when
// first used on several threads.
const QtClass& classOf(const QMetaObject* mo) {
    static QHash<const QMetaObject*, std::shared_ptr<QtClass>> cache;
    static std::mutex lock;
    std::lock_guard<std::mutex> guard(lock);
    auto it = cache.constFind(mo);
    if (it != cache.constEnd())
        return **it;
    auto cls = std::make_shared<QtClass>();
    auto memberFor = [&](const QString& name) -> QtMember& {
        const QString l = name.toLower();
        auto found = cls->index.constFind(l);
        if (found != cls->index.constEnd())
            return cls->members[static_cast<size_t>(*found)];
        cls->index.insert(l, static_cast<int>(cls->members.size()));
        cls->members.push_back(QtMember{name, -1, {}});
        return cls->members.back();
    };
    // Counting starts after QObject's own properties and methods, so the members QObject itself
    // declares are not exposed. Properties come first; a method whose name differs only in case
    // joins the same member.
    for (int i = QObject::staticMetaObject.propertyCount(); i < mo->propertyCount(); ++i)
        memberFor(QString::fromLatin1(mo->property(i).name())).property = i;
    // Signals and constructors are skipped, as are non-public methods. Qt registers a method with
    // default arguments once per accepted argument count, so each of those indexes is pushed onto
    // the same member.
    for (int i = QObject::staticMetaObject.methodCount(); i < mo->methodCount(); ++i) {
        QMetaMethod m = mo->method(i);
        if (m.access() != QMetaMethod::Public)
            continue;
        if (m.methodType() != QMetaMethod::Method && m.methodType() != QMetaMethod::Slot)
            continue;
        memberFor(QString::fromLatin1(m.name())).methods.push_back(i);
    }
    int ci = mo->indexOfClassInfo("DefaultMember");
    // The class info value is lower-cased before lookup; a name that matches no member leaves -1.
    if (ci >= 0)
        cls->defaultMember = cls->index.value(QString::fromLatin1(mo->classInfo(ci).value()).toLower(), -1);
    cache.insert(mo, cls);
    return *cls;
}

class QtObject : public Object {
public:
    // The type name is taken at wrap time, so `typeName` still works after the object is
    // destroyed.
    explicit QtObject(QObject* o)
        : obj_(o), cls_(&classOf(o->metaObject())), name_(QString::fromLatin1(o->metaObject()->className())) {
    }

    QString typeName() const override { return name_; }
    int findMember(const QString& lowerName) const override { return cls_->index.value(lowerName, -1); }
    // Every wrapper of the same meta-object returns the same table, so a member id cached under
    // this key is valid for all of them.
    const void* classKey() const override { return cls_; }
    int defaultMember() const override { return cls_->defaultMember; }

    // `live` is called first so a destroyed object raises before any member is touched. A property
    // read takes no arguments.
    Value call(int id, const Args& args) override {
        QObject* o = live();
        const QtMember& m = cls_->members[static_cast<size_t>(id)];
        if (!m.methods.empty())
            return invoke(o, m, args);
        if (m.property < 0)
            raise(err::NoSuchMember);
        if (args.size() > 0)
            raise(err::WrongArgCount);
        return fromVariant(o->metaObject()->property(m.property).read(o));
    }

    // The Set flag is ignored: Let and Set both write the property through `toVariant`, converting
    // to the property's type.
    void assign(int id, const Args& args, const Value& value, bool) override {
        QObject* o = live();
        const QtMember& m = cls_->members[static_cast<size_t>(id)];
        if (m.property < 0)
            raise(err::NoSuchMember);
        if (args.size() > 0)
            raise(err::WrongArgCount);
        QMetaProperty p = o->metaObject()->property(m.property);
        if (!p.isWritable())
            raise(err::IllegalAssignment);
        if (!p.write(o, toVariant(value, p.metaType())))
            raise(err::TypeMismatch);
    }

private:
    // The QPointer turns null when the QObject is destroyed, which is what makes later uses raise
    // ObjectRequired.
    QObject* live() const {
        if (!obj_)
            raise(err::ObjectRequired);
        return obj_.data();
    }

    // Overloads are chosen by argument count only, first match wins; for example, `f(int a, int b
    // = 0)` has entries for 2 and 1 arguments, and a one-argument call takes the second.
    // QMetaMethod::invoke accepts at most ten arguments, hence the limit.
    Value invoke(QObject* o, const QtMember& m, const Args& args) {
        const QMetaObject* mo = o->metaObject();
        for (int index : m.methods) {
            QMetaMethod method = mo->method(index);
            if (method.parameterCount() != args.size())
                continue;
            if (args.size() > 10)
                raise(err::WrongArgCount);
            // `gen` holds pointers into `vals`, so the converted values must stay alive until
            // `invoke` returns.
            QVariant vals[10];
            QGenericArgument gen[10];
            for (int i = 0; i < args.size(); ++i) {
                QMetaType t = method.parameterMetaType(i);
                vals[i] = toVariant(args[i], t);
                gen[i] = QGenericArgument(t.name(), vals[i].constData());
            }
            QMetaType rt = method.returnMetaType();
            // The return slot is pre-built with the return type so `invoke` can write into its
            // storage; a void method leaves an invalid QVariant, which `fromVariant` turns into
            // Empty.
            QVariant ret = rt.id() == QMetaType::Void ? QVariant() : QVariant(rt, nullptr);
            QGenericReturnArgument retArg(rt.name(), ret.data());
            bool ok = rt.id() == QMetaType::Void
                          ? method.invoke(o, Qt::DirectConnection, gen[0], gen[1], gen[2], gen[3], gen[4],
                                          gen[5], gen[6], gen[7], gen[8], gen[9])
                          : method.invoke(o, Qt::DirectConnection, retArg, gen[0], gen[1], gen[2], gen[3],
                                          gen[4], gen[5], gen[6], gen[7], gen[8], gen[9]);
            if (!ok)
                raise(err::InvalidCall);
            return fromVariant(ret);
        }
        raise(err::WrongArgCount);
    }

    QPointer<QObject> obj_;
    const QtClass* cls_;
    QString name_;
};

} // namespace

// Each call creates a new wrapper, even for an object that is already wrapped; a null pointer
// gives Nothing.
Value wrapQObject(QObject* object) {
    if (!object)
        return Value::nothing();
    return Value(static_cast<Object*>(new QtObject(object)));
}

// An invalid QVariant becomes Empty. Narrow integers become Integer, UChar becomes Byte, Int
// becomes Long, and the wider integer types become LongLong.
Value fromVariant(const QVariant& v) {
    if (!v.isValid())
        return Value();
    switch (v.metaType().id()) {
    case QMetaType::Bool:
        return Value(v.toBool());
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
        return Value::integer(v.toInt());
    case QMetaType::UChar:
        return Value::byte(v.toInt());
    case QMetaType::Int:
        return Value(v.toInt());
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        return Value(static_cast<int64_t>(v.toLongLong()));
    case QMetaType::Float:
        return Value::single(v.toFloat());
    case QMetaType::Double:
        return Value(v.toDouble());
    case QMetaType::QString:
        return Value(v.toString());
    case QMetaType::QDateTime: {
        QDateTime dt = v.toDateTime();
        // Only whole seconds are passed on, so milliseconds are dropped.
        return Value::date(locale::toSerial(dt.date().year(), dt.date().month(), dt.date().day(),
                                            dt.time().hour(), dt.time().minute(), dt.time().second()));
    }
    case QMetaType::QDate: {
        QDate d = v.toDate();
        return Value::date(locale::daySerial(d.year(), d.month(), d.day()));
    }
    case QMetaType::QStringList: {
        const QStringList l = v.toStringList();
        // Gives a zero-based array with upper bound size - 1; three strings give bounds {2}, and
        // an empty list gives {-1}, an array with no elements.
        auto* a = new ArrayData({static_cast<int64_t>(l.size()) - 1});
        for (qsizetype i = 0; i < l.size(); ++i)
            a->data()[static_cast<size_t>(i)] = Value(l[i]);
        return Value::array(a);
    }
    case QMetaType::QObjectStar:
        return wrapQObject(v.value<QObject*>());
    default:
        // Pointers to QObject subclasses are wrapped; any other type that QVariant can turn into a
        // QString becomes text, and anything else raises error 13.
        if (v.metaType().flags() & QMetaType::PointerToQObject)
            return wrapQObject(*static_cast<QObject* const*>(v.constData()));
        if (v.canConvert<QString>())
            return Value(v.toString());
        raise(err::TypeMismatch);
    }
}

QVariant toVariant(const Value& v0, QMetaType target) {
    // An object is first passed through `deref`, except when the target is QObject*.
    const Value v = v0.isObject() && target.id() != QMetaType::QObjectStar ? deref(v0) : v0;
    switch (target.id()) {
    case QMetaType::QVariant:
        // For a QVariant target, every numeric type is passed on as a double, and anything other
        // than a number or text becomes an invalid QVariant.
        if (v.isString())
            return v.rawString();
        if (v.isNumeric())
            return toDouble(v);
        return QVariant();
    case QMetaType::Bool:
        return toBool(v);
    case QMetaType::Int:
        return toLong(v);
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::UChar:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::ULong:
    case QMetaType::ULongLong: {
        // The value goes through qlonglong and is then converted to the target type; if QVariant
        // refuses the conversion, Overflow is raised.
        QVariant q = QVariant::fromValue(static_cast<qlonglong>(toInt64(v)));
        if (!q.convert(target))
            raise(err::Overflow);
        return q;
    }
    case QMetaType::Float:
        return static_cast<float>(toDouble(v));
    case QMetaType::Double:
        return toDouble(v);
    case QMetaType::QString:
        return toText(v);
    default: {
        // Any other target type is reached by converting the value's text.
        QVariant q = toText(v);
        if (q.convert(target))
            return q;
        raise(err::TypeMismatch);
    }
    }
}

} // namespace tn::vbs
