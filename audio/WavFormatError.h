#pragma once

#include <stdexcept>
#include <string>

// A file that is not a readable 16-bit PCM WAV: broken header or another format.
class WavFormatError final : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};
