// What the simulated scanner is asked to scan: the settings of one page,
// in the device's own units (dots per inch, thousandths of an inch).
#pragma once

namespace vscanner {

enum class PixelType { BlackWhite, Gray, Rgb };

enum class Side { Front, Back };

struct PaperSize {
    int widthMils;  // thousandths of an inch
    int heightMils;
};

struct ScanSettings {
    PixelType pixelType = PixelType::Rgb;
    int xDpi = 150;
    int yDpi = 150;
    PaperSize paper = {8268, 11693};  // A4
    int brightness = 0;               // -1000..1000, 0 leaves tones alone
    int contrast = 0;                 // -1000..1000, 0 leaves tones alone
    int threshold = 128;              // black and white: tones below it print black
};

// Which side of which sheet an image shows. pageNumber is the sheet's place
// in the stack that was loaded (from 1); imageNumber counts the images of the
// batch (from 1).
struct PageContent {
    int pageNumber = 1;
    Side side = Side::Front;
    int imageNumber = 1;
};

}  // namespace vscanner
