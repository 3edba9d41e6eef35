// Reads the same properties through TagLib, the peer the tag scan is measured against.
#include "bench/tagscan/Scan.h"

#include <mpegfile.h>
#include <mpegproperties.h>
#include <tag.h>

int main(int argc, char** argv) {
    return tagscan::run("tagscan_taglib", argc, argv, [](const std::string& path) {
        // The second argument asks TagLib to read audio properties, and Average sets how carefully
        // it works them out.
        TagLib::MPEG::File f(path.c_str(), true, TagLib::AudioProperties::Average);
        const TagLib::Tag* t = f.tag();
        const TagLib::MPEG::Properties* p = f.audioProperties();
        // A file TagLib cannot parse gives no tag or properties and adds nothing to the check.
        if (!t || !p)
            return 0ul;
        // The sum only feeds run's checksum so the reads count; track and year are numbers here,
        // so their decimal text lengths are added.
        return static_cast<unsigned long>(p->bitrate() * 1000 + p->sampleRate() + p->lengthInSeconds() +
                                          t->title().size() + t->artist().size() + t->album().size() +
                                          std::to_string(t->track()).size() + std::to_string(t->year()).size() +
                                          t->genre().size());
    });
}
