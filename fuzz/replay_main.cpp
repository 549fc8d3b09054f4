// Runs each file named on the command line once through the target's
// LLVMFuzzerTestOneInput, as libFuzzer does when it is given files, so that
// the saved inputs replay as ordinary tests in a build without libFuzzer.
// Each input is copied into a buffer of its exact size, so that the address
// sanitizer sees any read past its end.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s INPUT...\n", argv[0]);
        return 2;
    }
    for (int i = 1; i < argc; ++i) {
        FILE* f = fopen(argv[i], "rb");
        if (!f) {
            fprintf(stderr, "replay: cannot open %s\n", argv[i]);
            return 1;
        }
        std::vector<uint8_t> bytes;
        uint8_t chunk[65536];
        size_t n;
        while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
        const bool failed = ferror(f);
        fclose(f);
        if (failed) {
            fprintf(stderr, "replay: cannot read %s\n", argv[i]);
            return 1;
        }
        uint8_t* exact = static_cast<uint8_t*>(malloc(bytes.size() ? bytes.size() : 1));
        if (!bytes.empty()) memcpy(exact, bytes.data(), bytes.size());
        LLVMFuzzerTestOneInput(exact, bytes.size());
        free(exact);
        printf("replay: %s (%zu bytes) ok\n", argv[i], bytes.size());
    }
    return 0;
}
