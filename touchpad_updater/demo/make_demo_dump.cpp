// Writes a demo firmware image (one whole image) for QuilletSim.
#include "touchpad_updater/touchpad_wire.h"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    std::FILE* f = std::fopen(argv[1], "wb");
    if (!f) return 1;
    unsigned x = 0x2F6E2B1u;
    for (int i = 0; i < quillet::kImageSize; ++i) {
        x = x * 1103515245u + 12345u;
        std::fputc(static_cast<int>((x >> 16) & 0xFF), f);
    }
    return std::fclose(f) == 0 ? 0 : 1;
}
