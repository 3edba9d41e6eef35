/*
 * Builds the TnS root object that scripts see. Core owns the library connection and the Data,
 * Users, Config, Image and FileBin objects. It exposes each of them as a property that, read or
 * assigned with arguments, forwards to the object's default member. The sub-objects are created
 * without a library and get one from openLibrary once the library at the configured path is ready;
 * the destructor takes it away again. For each page, beginPage sets the remote address and
 * session, stopWhen and setBudget attach a stop flag and limits, and endPage clears them all.
 */
#include "scripting/Core.h"

#include "medialib/library/LibraryConnection.h"
#include "medialib/root/NFMediaLibrary.h"
#include "scripting/Helpers.h"
#include "shared/mime/MimeTypes.h"
#include "shared/netaddr/LocalAddress.h"
#include "scripting/Support.h"
#include "vbscript/Convert.h"
#include "vbscript/QtBinding.h"

#include <QFile>

#include <sys/resource.h>

namespace tn::scripting {

using vbs::Args;
using vbs::ClassBuilder;
using vbs::ClassDesc;
using vbs::Ref;
using vbs::Value;

namespace {

// The library's root object as pages see it (TnS.Lib) while the library is open: what a page may read of it.
class LibObject : public vbs::HostObject {
public:
    // The shared_ptr keeps the Library alive for as long as a page still holds this object.
    explicit LibObject(std::shared_ptr<Library> lib) : HostObject(describe()), lib_(std::move(lib)) {}
    static const ClassDesc& describe() {
        static const ClassDesc d =
            ClassBuilder<LibObject>("NFMediaLibrary")
                .get("Ready", [](LibObject& l) { return l.lib_->ready(); })
                .get("Busy", [](LibObject& l) { return l.lib_->root().Busy(); })
                .method("LibData",
                        [](LibObject& l, const Args& a) {
                            checkArgs(a, 2, 2);
                            const int64_t field = vbs::toInt64(a.scalar(1));
                            // A field outside the LIB_FIELD range reads as an empty text instead
                            // of being cast into the enum.
                            if (field < medialib::LIB_FIELD_MIN || field > medialib::LIB_FIELD_MAX)
                                return Value(QString());
                            return vbs::fromVariant(
                                l.lib_->root().LibData(vbs::toInt64(a.scalar(0)), medialib::LIB_FIELD(int(field))));
                        })
                .method("AlbumArt",
                        [](LibObject& l, const Args& a) {
                            checkArgs(a, 1, 1);
                            return l.lib_->root().AlbumArt(vbs::toTextOrEmpty(a.scalar(0)));
                        })
                .method("FilterID",
                        [](LibObject& l, const Args& a) {
                            checkArgs(a, 1, 1);
                            return double(l.lib_->root().FilterID(a.text(0)));
                        })
                .method("FilterDescription",
                        [](LibObject& l, const Args& a) {
                            checkArgs(a, 1, 1);
                            return l.lib_->root().FilterDescription(vbs::toInt64(a.scalar(0)));
                        })
                .build();
        return d;
    }

private:
    std::shared_ptr<Library> lib_;
};

// A member holding an object, read with arguments, reads the object's default member with them (so
// TnS.Config("KEY") reads Config.Value("KEY")); without arguments it is the object itself.
Value objectOrDefault(const Value& object, const Args& a) {
    // Without arguments the stored value comes back as it is, even Nothing. With arguments,
    // Nothing raises ObjectNotSet, and an object without a default member raises WrongArgCount.
    if (a.size() == 0)
        return object;
    if (!object.isObject() || object.isNothing())
        vbs::raise(vbs::err::ObjectNotSet);
    vbs::Object* o = object.rawObject();
    if (o->defaultMember() < 0)
        vbs::raise(vbs::err::WrongArgCount);
    return o->call(o->defaultMember(), a);
}

// Assigning with arguments writes the object's default member; the member itself cannot be replaced.
void assignDefault(const Value& object, const Args& a, const Value& v) {
    // An assignment without arguments, to Nothing, or to an object without a default member raises
    // IllegalAssignment, so the property itself can never be replaced.
    if (a.size() == 0 || !object.isObject() || object.isNothing() || object.rawObject()->defaultMember() < 0)
        vbs::raise(vbs::err::IllegalAssignment);
    vbs::Object* o = object.rawObject();
    o->assign(o->defaultMember(), a, v, false);
}

// Every stream failure raises the one kStreamOpenError number, with a text telling which step
// failed.
[[noreturn]] void raiseStream(const QString& what) {
    vbs::raise(Core::kStreamOpenError, what);
}

} // namespace

// An empty path picks the library's standard database path. A throttle passed in is shared;
// otherwise this Core gets its own.
Core::Core(const QString& libraryPath, const Shared& shared)
    : HostObject(describe()),
      libraryPath_(libraryPath.isEmpty() ? medialib::libraryDatabasePath() : libraryPath),
      throttle_(shared.throttle ? shared.throttle : std::make_shared<LoginThrottle>()),
      libObject_(Value::nothing()) {
    // The sub-objects exist even when the library cannot be opened, and openLibrary attaches it to
    // them later.
    fileBin_ = Ref<FileBin>(new FileBin({}, shared.links));
    data_ = Ref<Data>(new Data(nullptr, shared.filterCounts, shared.searchIndex));
    users_ = Ref<Users>(new Users(nullptr, throttle_));
    config_ = Ref<Config>(new Config(nullptr));
    image_ = Ref<Image>(new Image);
    openLibrary();
}

// After a failed open, a later call tries again; once the library is ready, the call returns at
// once.
bool Core::openLibrary() {
    if (libraryReady())
        return true;
    auto lib = std::make_shared<Library>(libraryPath_);
    // held_ is recorded before the readiness check, so it is kept even when the open fails.
    held_ = lib->held();
    if (!lib->ready())
        return false;
    // lib_ and the LibObject are set only for a ready library, so TnS.Lib stays Nothing until
    // then.
    lib_ = std::move(lib);
    libObject_ = Value(Ref<LibObject>(new LibObject(lib_)));
    data_->setLibrary(lib_);
    users_->setLibrary(lib_);
    config_->setLibrary(lib_);
    return true;
}

Core::~Core() {
    // Pages may still hold the objects; their library reference goes with the root object.
    data_->setLibrary(nullptr);
    users_->setLibrary(nullptr);
    config_->setLibrary(nullptr);
}

void Core::beginPage(const QString& remoteAddress, const QString& session) {
    users_->beginPage();
    users_->setRemoteAddress(remoteAddress);
    fileBin_->setSession(session);
}

// The database takes the flag only while the library is ready, while Data and Users always get it;
// nullptr clears it.
void Core::stopWhen(const std::atomic<bool>* stop) {
    if (lib_ && lib_->ready())
        lib_->database().setStopFlag(stop);
    data_->setStopFlag(stop);
    users_->setStopFlag(stop);
}

void Core::setBudget(std::shared_ptr<PageBudget> budget) {
    data_->setBudget(std::move(budget));
}

void Core::endPage() {
    // Clearing the stop flag and budget first keeps those of a finished page from reaching the
    // next one.
    stopWhen(nullptr);
    setBudget(nullptr);
    // Under a limit of the address space, the pages SQLite cached for this page go back, so what the page took
    // of the heap can go back with them rather than stay pinned under them: the search index needs that room.
    static const bool limited = [] {
        // limited is a function-local static, so this runs once per process, on the first endPage.
        rlimit space{};
        // A failed getrlimit also counts as no limit.
        return getrlimit(RLIMIT_AS, &space) == 0 && space.rlim_cur != RLIM_INFINITY;
    }();
    if (limited && lib_ && lib_->ready())
        (void)lib_->database().run(QStringLiteral("PRAGMA shrink_memory"));
    users_->clear();
    users_->setRemoteAddress(QString());
    fileBin_->setSession(QString());
}

QString Core::version() {
    return QStringLiteral(TN_SCRIPTING_VERSION);
}

QString Core::contentTypeOf(const QString& fileName) {
    return mime::scriptTypeOf(fileName);
}

// Without a ready library the result is a default Value, not an error.
Value Core::streamFile(const QVariant& libItem) {
    if (!libraryReady())
        return Value();
    const QString path = lib_->item(libItem).path;
    if (path.isEmpty())
        raiseStream(QStringLiteral("File could not be opened."));
    QFile file;
    if (!openForReading(file, path))
        raiseStream(QStringLiteral("File could not be opened."));
    // The size check refuses a large file before anything is read.
    if (file.size() > kMaxStreamBytes)
        raiseStream(QStringLiteral("The file is too large to be read whole."));
    // Reading one byte past the limit catches a file that grew after the size check.
    const QByteArray bytes = file.read(kMaxStreamBytes + 1);
    if (file.error() != QFileDevice::NoError || bytes.size() > kMaxStreamBytes)
        raiseStream(QStringLiteral("File could not be read."));
    if (bytes.isEmpty())
        return byteArrayValue({});
    return byteArrayValue(bytes);
}

const ClassDesc& Core::describe() {
    static const ClassDesc d =
        ClassBuilder<Core>("TnSCore")
            .get("Lib", [](Core& c, const Args& a) { return objectOrDefault(c.libObject_, a); })
            .let("Lib", [](Core& c, const Args& a, const Value& v) { assignDefault(c.libObject_, a, v); })
            .get("Data", [](Core& c, const Args& a) { return objectOrDefault(Value(c.data_), a); })
            .let("Data", [](Core& c, const Args& a, const Value& v) { assignDefault(Value(c.data_), a, v); })
            .get("Users", [](Core& c, const Args& a) { return objectOrDefault(Value(c.users_), a); })
            .let("Users", [](Core& c, const Args& a, const Value& v) { assignDefault(Value(c.users_), a, v); })
            .get("Config", [](Core& c, const Args& a) { return objectOrDefault(Value(c.config_), a); })
            .let("Config", [](Core& c, const Args& a, const Value& v) { assignDefault(Value(c.config_), a, v); })
            .get("Image", [](Core& c, const Args& a) { return objectOrDefault(Value(c.image_), a); })
            .let("Image", [](Core& c, const Args& a, const Value& v) { assignDefault(Value(c.image_), a, v); })
            .get("FileBin", [](Core& c, const Args& a) { return objectOrDefault(Value(c.fileBin_), a); })
            .let("FileBin", [](Core& c, const Args& a, const Value& v) { assignDefault(Value(c.fileBin_), a, v); })
            .get("Version", [](Core&) { return version(); })
            .method("ContentTypeOf",
                    [](Core&, const Args& a) {
                        checkArgs(a, 1, 1);
                        return contentTypeOf(a.text(0));
                    })
            .method("StreamFile",
                    [](Core& c, const Args& a) {
                        checkArgs(a, 1, 1);
                        // The item is named by its argument's text, wrapped in a QVariant for
                        // Library::item.
                        return c.streamFile(QVariant(vbs::toTextOrEmpty(a.scalar(0))));
                    })
            .method("IsLocalIP",
                    [](Core&, const Args& a) {
                        // ContentTypeOf and IsLocalIP use no Core state, so they work without a
                        // library.
                        checkArgs(a, 1, 1);
                        return netaddr::isLocalAddress(vbs::toTextOrEmpty(a.scalar(0)));
                    })
            .build();
    return d;
}

} // namespace tn::scripting
