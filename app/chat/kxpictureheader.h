#pragma once
// The size of a picture from its first bytes, without decoding it: PNG,
// JPEG, GIF, BMP and ICO, the types a chat picture arrives as. The bytes come
// from a peer, so every field is checked against the bytes at hand and a
// size of zero or one that the format cannot hold is malformed.
//
// The size is the canvas the decoder fills: a GIF's canvas is its screen
// widened to its first frame, an ICO's its first entry (the directory's size
// or the larger one of the picture it holds). A JPEG turned by its EXIF
// orientation (5 to 8) reports `transposed`, and its size as stored.
//
// Plain C++; any thread.
#include <cstdint>
#include <string_view>

enum class KXPictureFormat { None, Png, Jpeg, Gif, Bmp, Ico };

struct KXPictureHeader {
    enum class Status {
        Ok,           // format and size are known
        NeedMore,     // the bytes end before the size: read more of the file
        NotAPicture,  // none of the formats
        Malformed     // one of the formats, but its header is broken
    };
    Status status = Status::NotAPicture;
    KXPictureFormat format = KXPictureFormat::None;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool transposed = false;
};

// Reads the header from `bytes`, the start of a file; `whole` says the file
// ends there (bytes ending early are then malformed, never NeedMore).
KXPictureHeader kxReadPictureHeader(std::string_view bytes, bool whole);

// The format's name for QImageReader ("png", "jpeg", "gif", "bmp", "ico";
// empty for None).
const char* kxPictureFormatName(KXPictureFormat format);
