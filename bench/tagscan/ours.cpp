// Reads stream facts and tags of every MP3 file in a folder through our readers.
#include "audio/info/MP3Info.h"
#include "bench/tagscan/Scan.h"

int main(int argc, char** argv) {
    tn::audio::ovMP3Info info;
    return tagscan::run("tagscan_ours", argc, argv, [&](const std::string& path) {
        info.setMp3File(QString::fromStdString(path));
        const auto h = info.HeaderInfo();
        const auto t = info.ID3Info();
        if (!h)
            return 0ul;
        return static_cast<unsigned long>(h->Bitrate() + h->Frequency() + h->Seconds() + t->Title().size() +
                                          t->Artist().size() + t->Album().size() + t->Track().size() +
                                          t->Year().size() + info.GenreDesc(t->Genre()).size());
    });
}
