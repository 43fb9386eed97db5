// Result codes of the library's calls; the public header documents the same
// numbers as ImvResult.
#pragma once

namespace imvara {

enum class Result : int {
    Ok = 0,
    BadArgument = 1,
    UnknownInterface = 2,
    BadBitmap = 3,
    NoMemory = 4,
    CannotOpen = 5,
    Unreadable = 6,
    WriteFailed = 7,
    Encrypted = 8,
    TooLarge = 9,
    Abandoned = 10,
};

}  // namespace imvara
