// The simulated document feeder: a stack of sheets, scanned one side or both,
// first sheet first or last sheet first, with the faults a test can inject.
#pragma once

#include "scan_settings.h"

namespace vscanner {

enum class FeedOrder { FirstPageFirst, LastPageFirst };

enum class FeedResult {
    Image,      // the side was scanned; content says which
    Jam,        // the sheet jammed and is lost; the feeder stops
    Cancelled,  // the side was scanned and thrown away at the operator's request
    Failed,     // the side could not be read and is lost; the feeder goes on
    NoPaper,    // nothing left to scan
};

struct FeedOutcome {
    FeedResult result = FeedResult::NoPaper;
    PageContent content;
};

class Feeder {
public:
    static constexpr int kMaxSheets = 500;
    static constexpr int kMaxFaultImage = 1000;

    // Replaces the stack with `sheets` new sheets, numbered from 1.
    void Load(int sheets);
    // Loads a stack as large as the last one again.
    void Reload() { Load(stackSize_); }
    int SheetsInTray() const { return sheetsInTray_; }
    bool Loaded() const { return sheetsInTray_ > 0 || backPending_; }

    void SetDuplex(bool duplex) { duplex_ = duplex; }
    bool Duplex() const { return duplex_; }
    void SetOrder(FeedOrder order) { order_ = order; }

    // The n-th image of the next batch (from 1) jams, is cancelled or fails;
    // 0 for none. Each strikes once and then reads 0.
    void SetJamAtImage(int image) { jamAtImage_ = image; }
    int JamAtImage() const { return jamAtImage_; }
    void SetCancelAtImage(int image) { cancelAtImage_ = image; }
    int CancelAtImage() const { return cancelAtImage_; }
    void SetFailAtImage(int image) { failAtImage_ = image; }
    int FailAtImage() const { return failAtImage_; }

    // Images the feeder can still deliver: the back of a sheet already
    // drawn in, then every side of every sheet in the tray.
    int ImagesAvailable() const;

    // Every back side comes out empty, as `backs` shows it (None: printed).
    void SetBlankBacks(BlankBack backs) { blankBacks_ = backs; }
    BlankBack BlankBacks() const { return blankBacks_; }

    // Starts counting images from 1 again.
    void StartBatch() { imageNumber_ = 0; }

    // Scans the next side.
    FeedOutcome Feed();

private:
    int stackSize_ = 3;
    int sheetsInTray_ = 3;
    int sheetsFed_ = 0;
    int currentPage_ = 0;
    bool backPending_ = false;
    bool duplex_ = false;
    FeedOrder order_ = FeedOrder::FirstPageFirst;
    int jamAtImage_ = 0;
    int cancelAtImage_ = 0;
    int failAtImage_ = 0;
    int imageNumber_ = 0;
    BlankBack blankBacks_ = BlankBack::None;
};

}  // namespace vscanner
