/*
 * Keeps a stream's state for the module's cipher, which works on the global CipherState, and puts
 * back whatever the global held around each use.
 */
#include "lib/compress/cipher.h"

#include <stdexcept>

#include "crypt/crypt.h"

namespace vek {

void EncipherStream(std::vector<uint8_t>& data, const char* password) {
    data.resize((data.size() + 15) / 16 * 16, 0);
    BuildCrcTable();
    SetupKey(password);
    for (size_t i = 0; i < data.size(); i += 16) EncipherBlock(data.data() + i);
}

StreamCipher::StreamCipher(const char* password) {
    // SetupKey overwrites CipherState, so the earlier state is saved and restored once this
    // stream's key is kept.
    const CipherStateRecord saved = CipherState;
    BuildCrcTable();
    SetupKey(password);
    state_ = CipherState;
    CipherState = saved;
}

void StreamCipher::Encipher(uint8_t* data, size_t n) {
    if (n % 16 != 0) throw std::logic_error("StreamCipher: not whole blocks");
    // The blocks go on from where this stream's last call left off.
    const CipherStateRecord saved = CipherState;
    CipherState = state_;
    for (size_t i = 0; i < n; i += 16) EncipherBlock(data + i);
    state_ = CipherState;
    CipherState = saved;
}

void EncipherData(const std::string& password, Bytes* data) { EncipherStream(*data, password.c_str()); }

}  // namespace vek
