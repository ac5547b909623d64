// Input that shows where it went wrong, for the black-box suite and the Windows host tests.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace host {

// `size` bytes of text in which every byte tells where it is, so that a lost or repeated
// piece shows; no white space at either end.
inline std::string numbered_text(std::size_t size) {
    std::string text;
    char block[16];
    for (std::size_t at = 0; text.size() < size; at += 10) {
        std::snprintf(block, sizeof block, "%09zu,", at);
        text += block;
    }
    text.resize(size);
    return text;
}

}  // namespace host
