/*
 * Works out once, at construction, which audio engines are present. systemProbes binds each probe
 * to the real LAME library, the WMA tag writer and the platform's encoder and muxer lookup. The
 * constructor calls each probe once and stores the answers for the getters. A probe left unset
 * counts as one that found nothing.
 */
#include "audio/syscom/SysCom.h"

#include "audio/mp3enc/LameEncoder.h"
#include "audio/wma/TagWriter.h"
#include "platform/av/Capabilities.h"

namespace tn::audio {

ovSysCom::Probes ovSysCom::systemProbes() {
    Probes p;
    p.lame = [](int& major, int& minor) {
        const cLameEncoderVersion v;
        major = v.MajorVersion();
        minor = v.MinorVersion();
        return true;
    };
    p.tagWriter = [] { return wma::writerVersion(); };
    p.wmaEncoder = [] { return av::hasEncoder("wmav2") && av::hasMuxer("asf"); };
    return p;
}

ovSysCom::ovSysCom(const Probes& probes) {
    wmEncoderInstalled_ = probes.wmaEncoder && probes.wmaEncoder();
    int major = 0, minor = 0;
    // Whatever a failing probe wrote into major and minor is dropped, so every missing case reads
    // "0.0". A probe that succeeds but reports 0.0 still counts as not installed.
    const bool found = probes.lame && probes.lame(major, minor);
    if (!found)
        major = minor = 0;
    lameVersion_ = QStringLiteral("%1.%2").arg(major).arg(minor);
    lameInstalled_ = found && (major > 0 || minor > 0) && lameVersion_.size() >= 2;
    if (probes.tagWriter) {
        wmpVersion_ = probes.tagWriter();
        wmpInstalled_ = !wmpVersion_.isEmpty();
    }
}

} // namespace tn::audio
