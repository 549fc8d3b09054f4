// Enciphering of packed data with the module's cipher.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "crypt/crypt.h"
#include "lib/format/bytes.h"

namespace vek {

// Pads `data` with zero bytes to a multiple of 16 and enciphers it in place
// with the module's cipher under `password` (1..127 characters), exactly as
// the module deciphers an encrypted entry.
void EncipherStream(std::vector<uint8_t>& data, const char* password);

// The same in pieces: whole 16-byte blocks in any number of calls come out
// as EncipherStream makes them at once.  The cipher's state between calls
// is kept here, so other uses of the cipher in between do not disturb it.
class StreamCipher {
public:
    explicit StreamCipher(const char* password);
    // `n` is a multiple of 16.
    void Encipher(uint8_t* data, size_t n);

private:
    CipherStateRecord state_;
};

// Pads `data` with zeros to whole 16-byte blocks and enciphers it in place
// with a key set up from `password`.
void EncipherData(const std::string& password, Bytes* data);

}  // namespace vek
