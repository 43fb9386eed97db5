#include "parallel.h"

#include <algorithm>
#include <system_error>
#include <thread>
#include <vector>

namespace imvara {
namespace {

// Joins every worker it holds when it goes, whatever way the call leaves.
class Workers {
public:
    Workers() = default;
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;
    ~Workers() {
        for (std::thread& t : threads_)
            if (t.joinable()) t.join();
    }
    // False when the system has no thread to give.
    bool Start(std::function<void()> body) {
        try {
            threads_.emplace_back(std::move(body));
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }

private:
    std::vector<std::thread> threads_;
};

// One thread's share: a throw is a failure like any other.
void RunShare(const std::function<bool(WorkQueue&)>& work, WorkQueue& queue) {
    bool ok = false;
    try {
        ok = work(queue);
    } catch (...) {
        ok = false;
    }
    if (!ok) queue.Fail();
}

}  // namespace

unsigned WorkThreads() {
    return std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
}

unsigned ThreadsWithin(std::size_t budget, std::size_t perThread) {
    const std::size_t further =
        budget > perThread ? (budget - perThread) / (perThread + kThreadBytes) : 0;
    return unsigned(std::min<std::size_t>(1 + further, WorkThreads()));
}

bool ShareWork(std::size_t count, unsigned threads, const std::function<bool(WorkQueue&)>& work) {
    WorkQueue queue(count);
    {
        Workers workers;
        // No more threads than items.
        const std::size_t extra =
            count > 1 ? std::min<std::size_t>(threads > 1 ? threads - 1 : 0, count - 1) : 0;
        for (std::size_t i = 0; i < extra && !queue.Failed(); ++i)
            if (!workers.Start([&] { RunShare(work, queue); })) break;
        RunShare(work, queue);
    }
    return !queue.Failed();
}

}  // namespace imvara
