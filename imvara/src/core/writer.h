// Writing a library image to a file in one of three modes, without ever
// leaving a file that holds less than before.
#pragma once

#include <cstdint>
#include <string>

#include "file_system.h"
#include "formats.h"
#include "image.h"
#include "pdf_image.h"
#include "result.h"

namespace imvara {

enum class WriteMode : int { Replace = 0, Append = 1, Insert = 3 };

struct WriteRequest {
    FormatCode format = FormatCode::ByExtension;
    WriteMode mode = WriteMode::Replace;
    std::uint32_t position = 0;  // Insert only; past the last page appends
    int quality = 85;
};

Result WriteImage(FileSystem& files, const std::wstring& name, const ImageView& image,
                  const WriteRequest& request);

// Pages already made for their container, written in any mode as
// WriteImage writes one: a PDF image whose stream its encode copies (shape
// gives the page's size for the file buffer), and a one-page TIFF in memory
// whose strips go into the document as they are.
Result WritePreparedPdfPage(FileSystem& files, const std::wstring& name, const PdfImage& page,
                            const ImageView& shape, const WriteRequest& request);
Result WritePreparedTiffPage(FileSystem& files, const std::wstring& name, const Bytes& single,
                             const WriteRequest& request);

// Inspects a file by name: Unreadable when it is missing or not a file the
// library can read.
Result InspectFileByName(FileSystem& files, const std::wstring& name, struct FileInfo* info);

}  // namespace imvara
