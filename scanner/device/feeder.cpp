/*
 * Tracks the feeder between calls: Load fills the tray, and each Feed either delivers the pending
 * back of the last sheet or draws a new sheet for its front. Each delivery gets the next image
 * number of the batch, and only then are the one-shot faults checked.
 */
#include "feeder.h"

#include "blank_backs.h"

#include <algorithm>

namespace vscanner {

void Feeder::Load(int sheets) {
    stackSize_ = std::clamp(sheets, 0, kMaxSheets);
    sheetsInTray_ = stackSize_;
    sheetsFed_ = 0;
    currentPage_ = 0;
    backPending_ = false;
}

int Feeder::ImagesAvailable() const {
    // Duplex, two sheets left, a back pending: 1 + 2 * 2 = 5.
    return (backPending_ ? 1 : 0) + sheetsInTray_ * (duplex_ ? 2 : 1);
}

FeedOutcome Feeder::Feed() {
    FeedOutcome outcome;
    if (backPending_) {
        backPending_ = false;
        outcome.content.side = Side::Back;
    } else {
        if (sheetsInTray_ == 0) return outcome;  // NoPaper
        --sheetsInTray_;
        ++sheetsFed_;
        currentPage_ =
            order_ == FeedOrder::FirstPageFirst ? sheetsFed_ : stackSize_ - sheetsFed_ + 1;
        backPending_ = duplex_;
        outcome.content.side = Side::Front;
    }
    outcome.content.pageNumber = currentPage_;
    if (outcome.content.side == Side::Back) {
        outcome.content.blankBack = BlankBackOfSheet(blankBacks_, currentPage_);
    }
    outcome.content.imageNumber = ++imageNumber_;

    // Jam is checked before cancel and fail, so it wins when two strike the same image.
    if (jamAtImage_ != 0 && imageNumber_ == jamAtImage_) {
        jamAtImage_ = 0;
        backPending_ = false;  // the jammed sheet is pulled out, both sides lost
        outcome.result = FeedResult::Jam;
        return outcome;
    }
    if (cancelAtImage_ != 0 && imageNumber_ == cancelAtImage_) {
        cancelAtImage_ = 0;
        outcome.result = FeedResult::Cancelled;
        return outcome;
    }
    if (failAtImage_ != 0 && imageNumber_ == failAtImage_) {
        failAtImage_ = 0;
        outcome.result = FeedResult::Failed;
        return outcome;
    }
    outcome.result = FeedResult::Image;
    return outcome;
}

}  // namespace vscanner
