#pragma once

#include <stdexcept>

namespace shared {

// Framed chunk data that cannot be unpacked.
class TDecompressionError : public std::runtime_error
{
public:
    TDecompressionError()
        : std::runtime_error("Invalid input data could not be decompressed")
    {
    }
};

}
