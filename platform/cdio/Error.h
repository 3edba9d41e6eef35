#pragma once
// The one error type of the CD layer: what failed and on which source, and for a disc image what is wrong
// with it, so a caller can name it.
#include <stdexcept>
#include <string>

namespace tn::cdio {

class Error : public std::runtime_error {
public:
    enum class Fault {
        None,           // nothing more is known
        SourceMissing,  // the named source (an image's sheet) is not there or cannot be opened
        DataMissing,    // the data (BIN) file of a CUE sheet is not there
        DataUnreadable, // it is there but cannot be read (systemError says why)
        TrackPastEnd,   // a track starts at or after the end of the data (track says which)
        NotAnImage,     // the source is no disc libcdio can read
    };

    explicit Error(const std::string& what, Fault fault = Fault::None, std::string file = {}, int track = 0,
                   int systemError = 0, std::string named = {})
        : std::runtime_error(what), fault_(fault), file_(std::move(file)), named_(std::move(named)), track_(track),
          systemError_(systemError) {}

    Fault fault() const { return fault_; }
    // The file the fault is about (the data file, or the source itself), in the system's bytes.
    const std::string& file() const { return file_; }
    // For DataMissing and DataUnreadable: the data file the sheet's FILE line names, when that is another
    // than the one read ("" when the same or none).
    const std::string& named() const { return named_; }
    int track() const { return track_; }
    int systemError() const { return systemError_; }

private:
    Fault fault_;
    std::string file_;
    std::string named_;
    int track_;
    int systemError_;
};

} // namespace tn::cdio
