#pragma once
// The root object pages reach as "TnS": it opens the library and holds the engine's objects (Data, Users,
// Config, Image, FileBin), none of which a page can replace, and answers the version, content types, a
// library file's bytes and the local-address test.
#include "scripting/Data.h"
#include "scripting/FileBin.h"
#include "scripting/Image.h"
#include "scripting/Config.h"
#include "scripting/Users.h"
#include "vbscript/Host.h"

#include <atomic>
#include <memory>

namespace tn::scripting {

class Core : public vbs::HostObject {
public:
    // StreamFile reads at most this many bytes: every byte becomes a script value, so larger files go through
    // the web server's own file answers.
    static constexpr qint64 kMaxStreamBytes = 4 * 1024 * 1024;
    // ADO's error for a stream that cannot open or read its file.
    static constexpr int kStreamOpenError = 3002;

    // What the roots of several threads share: the login throttle, the download links, the saved filters'
    // counts and the search index.
    struct Shared {
        std::shared_ptr<LoginThrottle> throttle;
        std::shared_ptr<FileBin::Store> links;
        std::shared_ptr<FilterCounts> filterCounts;
        std::shared_ptr<SearchIndex> searchIndex;
    };

    // Opens the library database at `libraryPath` (the library in the data folder when empty) on this thread's
    // connection. Without `shared` the root has a throttle and links of its own.
    explicit Core(const QString& libraryPath = {}, const Shared& shared = {});
    ~Core() override;

    // Starts a page run: the page's visitor address and session. The validated user is cleared, so no page
    // sees another page's login.
    void beginPage(const QString& remoteAddress, const QString& session);
    // Once `stop` reads true (the page's client has gone, the server stops), the page's library statements end
    // and it waits for nothing more; until endPage().
    void stopWhen(const std::atomic<bool>* stop);
    // What the page's copies of library rows count against, and how long its saved filters may run; until
    // endPage().
    void setBudget(std::shared_ptr<PageBudget> budget);
    void endPage();

    bool libraryReady() const { return lib_ && lib_->ready(); }
    // Opens the library when it is not open (another program held it, or it was missing, when this root was
    // made or last tried): a root outlives what kept its library from opening. True once it is open.
    bool openLibrary();
    // The last try to open the library found another program holding it: nothing can be read now.
    bool libraryHeld() const { return held_; }
    Data& data() { return *data_; }
    Users& users() { return *users_; }
    Config& config() { return *config_; }
    Image& image() { return *image_; }
    FileBin& fileBin() { return *fileBin_; }
    LoginThrottle& loginThrottle() { return *throttle_; }

    static QString version();
    static QString contentTypeOf(const QString& fileName);
    // The whole file of a library item as bytes (Empty when the library is not ready); raises a script error
    // when the file cannot be read or is larger than kMaxStreamBytes.
    vbs::Value streamFile(const QVariant& libItem);

    static const vbs::ClassDesc& describe();

private:
    QString libraryPath_;
    std::shared_ptr<Library> lib_;
    bool held_ = false;
    std::shared_ptr<LoginThrottle> throttle_;
    vbs::Value libObject_;
    vbs::Ref<Data> data_;
    vbs::Ref<Users> users_;
    vbs::Ref<Config> config_;
    vbs::Ref<Image> image_;
    vbs::Ref<FileBin> fileBin_;
};

} // namespace tn::scripting
