#pragma once
// The one error type of the CD layer: what failed and on which source.
#include <stdexcept>
#include <string>

namespace tn::cdio {

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace tn::cdio
