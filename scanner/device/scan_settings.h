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

// What an empty back shows besides paper. Mixed takes each of the others in
// turn, by the sheet's number.
enum class BlankBack {
    None = 0,         // the back is printed like the front
    White = 1,        // white paper, the scanner's faint noise
    OffWhite = 2,     // cream recycled paper
    Noisy = 3,        // strong sensor noise and the 8 x 8 blocks of a JPEG
    Speckled = 4,     // dust and toner specks
    ShowThrough = 5,  // the front's text, mirrored, at low contrast
    PunchHoles = 6,   // two filing holes near the edge, dark through the paper
    EdgeShadows = 7,  // the scanner's dark edges and a shadow along the sides
    Mixed = 8,
};
// Which side of which sheet an image shows. pageNumber is the sheet's place
// in the stack that was loaded (from 1); imageNumber counts the images of the
// batch (from 1).
struct PageContent {
    int pageNumber = 1;
    Side side = Side::Front;
    int imageNumber = 1;
    BlankBack blankBack = BlankBack::None;  // a back side left empty: what it shows
};

}  // namespace vscanner
