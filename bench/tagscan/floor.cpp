// The system-call floor of a tag scan: per file open, fstat, a read of the first 16 KiB and of the last KiB
// (where the tag and the first frames, and an ID3v1 tag, lie), close; nothing is parsed.
#include "bench/tagscan/Scan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int main(int argc, char** argv) {
    static char head[16384], tail[1024];
    return tagscan::run("tagscan_floor", argc, argv, [&](const std::string& path) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return 0ul;
        struct stat st {};
        unsigned long got = 0;
        if (::fstat(fd, &st) == 0) {
            const ssize_t a = ::pread(fd, head, sizeof head, 0);
            const off_t at = st.st_size > off_t(sizeof tail) ? st.st_size - off_t(sizeof tail) : 0;
            const ssize_t b = ::pread(fd, tail, sizeof tail, at);
            got = static_cast<unsigned long>((a > 0 ? a : 0) + (b > 0 ? b : 0));
        }
        ::close(fd);
        return got;
    });
}
