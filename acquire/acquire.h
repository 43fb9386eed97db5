// ScnAcquire's own pieces: the option words and the host's path taken apart
// into the front and back patterns.
#pragma once

#include <cstdint>

#include "support/library_heap.h"
#include "pagorin.h"

namespace pagorin {

struct AcquireOptions {
    std::int32_t saveMode = ScnSaveNextNumber;
    std::int32_t fileFormat = 0;
    std::int32_t quality = 85;
};

// Reads optionCount options through nextWord, which gives the next 32-bit
// word of the caller's list. A known key takes the word after it as its
// value; an unknown key stands alone, and the word after it is the next key.
// Values pass unchecked: the transfers bring them into range.
template <typename NextWord>
AcquireOptions ParseOptions(int optionCount, NextWord&& nextWord) {
    AcquireOptions options;
    for (int option = 0; option < optionCount; ++option) {
        switch (static_cast<std::int32_t>(nextWord())) {
        case ScnOptSaveMode: options.saveMode = static_cast<std::int32_t>(nextWord()); break;
        case ScnOptFileFormat: options.fileFormat = static_cast<std::int32_t>(nextWord()); break;
        case ScnOptQuality: options.quality = static_cast<std::int32_t>(nextWord()); break;
        default: break;
        }
    }
    return options;
}

// The host's UTF-8 path in UTF-16, cut at its first ';': the front pattern,
// and a copy of the text after that ';' (further ';' included) as the back
// pattern, which stays null without a ';'.
struct PathPatterns {
    HeapPtr<wchar_t> front;
    HeapPtr<wchar_t> back;
};

// False when the front pattern cannot be made. A back pattern that cannot be
// allocated is left null, and the scan goes on with the front pattern alone.
bool SplitPath(const char* path, PathPatterns* patterns) noexcept;

}  // namespace pagorin
