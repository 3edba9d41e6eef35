#pragma once
// Which audio engines the machine offers, found once at creation: the LAME encoder with its version, the WMA
// tag writer ("media player") with its version, and a WMA encoder ("media encoder").
#include <QString>
#include <functional>

namespace tn::audio {

class ovSysCom {
public:
    // How each engine is looked for; a test can stand in for any of them.
    struct Probes {
        // The LAME library's major and minor version; false when it cannot be had.
        std::function<bool(int& major, int& minor)> lame;
        // The tag writer's version; empty when there is none.
        std::function<QString()> tagWriter;
        // Whether WMA files can be encoded.
        std::function<bool()> wmaEncoder;
    };
    static Probes systemProbes();

    ovSysCom() : ovSysCom(systemProbes()) {}
    explicit ovSysCom(const Probes& probes);

    bool LameInstalled() const { return lameInstalled_; }
    // "major.minor" ("3.100"); "0.0" when the library is missing.
    QString LameVersion() const { return lameVersion_; }
    bool WMPInstalled() const { return wmpInstalled_; }
    QString WMPVersion() const { return wmpVersion_; }
    bool WMEncoderInstalled() const { return wmEncoderInstalled_; }

private:
    bool lameInstalled_ = false;
    QString lameVersion_;
    bool wmpInstalled_ = false;
    QString wmpVersion_;
    bool wmEncoderInstalled_ = false;
};

} // namespace tn::audio
