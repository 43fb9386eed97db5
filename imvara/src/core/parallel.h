// Work shared by a few threads inside one call: the calling thread and up to
// a few workers take numbered items from one queue. Every worker is joined
// before the call returns, on every path, and a failure anywhere stops the
// others from taking further items and becomes the call's result.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

namespace imvara {

// The items [0, count) handed out one at a time, in order.
class WorkQueue {
public:
    explicit WorkQueue(std::size_t count) : count_(count) {}
    // The next item, or false when none is left or a thread has failed.
    bool Next(std::size_t* item) {
        if (failed_.load(std::memory_order_relaxed)) return false;
        const std::size_t i = next_.fetch_add(1, std::memory_order_relaxed);
        if (i >= count_) return false;
        *item = i;
        return true;
    }
    void Fail() { failed_.store(true, std::memory_order_relaxed); }
    bool Failed() const { return failed_.load(std::memory_order_relaxed); }

private:
    const std::size_t count_;
    std::atomic<std::size_t> next_{0};
    std::atomic<bool> failed_{false};
};

// Hands items on in their order as they are done, in whatever order that
// is: Done(item) delivers every item from the first not yet delivered up to
// the first not yet done, one delivery at a time, on the thread that calls
// it. Results can so be written out and freed while later ones are still
// being made; Await keeps a thread from running more than `ahead` items
// past the first not yet delivered, so that few results wait at a time.
class InOrder {
public:
    InOrder(std::size_t count, std::size_t ahead, std::function<bool(std::size_t)> deliver)
        : done_(count, false), ahead_(ahead), deliver_(std::move(deliver)) {}
    // Waits until item may be made; false when a delivery or another
    // thread has failed.
    bool Await(std::size_t item, const WorkQueue& queue) {
        std::unique_lock<std::mutex> lock(mutex_);
        // A thread that fails leaves without a word: the wait looks again
        // now and then.
        while (ok_ && !queue.Failed() && item >= next_ + ahead_)
            turn_.wait_for(lock, std::chrono::milliseconds(10));
        return ok_ && !queue.Failed();
    }
    // False when a delivery failed (then no more are made).
    bool Done(std::size_t item) {
        std::lock_guard<std::mutex> lock(mutex_);
        done_[item] = true;
        try {
            while (ok_ && next_ < done_.size() && done_[next_]) ok_ = deliver_(next_++);
        } catch (...) {
            ok_ = false;
        }
        turn_.notify_all();
        return ok_;
    }
    // Every item delivered, each delivery a success.
    bool Complete() {
        std::lock_guard<std::mutex> lock(mutex_);
        return ok_ && next_ == done_.size();
    }

private:
    std::mutex mutex_;
    std::condition_variable turn_;
    std::vector<bool> done_;
    std::size_t next_ = 0;
    const std::size_t ahead_;
    bool ok_ = true;
    std::function<bool(std::size_t)> deliver_;
};

// How many threads a call shares its work among: the processors there are,
// at most four, at least one.
unsigned WorkThreads();

// The working memory a page's encoding may take beside the bitmap: about a
// twelfth of the page's bytes, so that a page costs little more than the
// bitmap itself.
constexpr std::size_t PageWorkBudget(std::size_t pageBytes) {
    return pageBytes / 12;
}

// What a further thread costs in memory beside its work's own buffers,
// measured under Wine: a thread that does nothing raises the peak by about
// 1.1 MB (its stacks and the system's per-thread blocks), and a second
// thread compressing a colour A4 page raised the page's peak by about 2 MB
// more than its compressor and buffers. So an A4 page at 300 dpi has no
// room for a second thread within its budget; pages from about 36 MB (TIFF
// Deflate) or 54 MB (PNG) have.
constexpr std::size_t kThreadBytes = 2 * 1024 * 1024;

// How many threads fit in budget when each needs perThread bytes for its
// work, the calling thread one of them and each further one also costing
// kThreadBytes: at most WorkThreads(), at least one.
unsigned ThreadsWithin(std::size_t budget, std::size_t perThread);

// Runs work(queue) on `threads` threads at once, the calling thread one of
// them (fewer when a thread cannot be started; the others then take its
// items). Each call of work takes items until Next says none is left and
// returns false on a failure, as does one that throws. True when every call
// returned true, that is when every item was done.
bool ShareWork(std::size_t count, unsigned threads, const std::function<bool(WorkQueue&)>& work);

}  // namespace imvara
