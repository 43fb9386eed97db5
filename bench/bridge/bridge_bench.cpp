// What the worker costs, measured where it runs: the virtual scanner reached
// directly and through the worker by one host process, in the same run, so
// the direct figures are the reference. For each run it times the first
// ScnListSources after ScnOpenManager (the worker's start and connection
// included) and a second one, ScnOpenSource with its first snapshot each
// way, and a duplex batch of three sheets (six pages) each way, as BMP and
// as PNG files. It prints medians with min and max, and the worker's figure
// against the direct one; the first run's batches are not counted. A program
// that prints figures, not a test.
//
//   bridge_bench [runs] [turns] (default 7; run in bin-bridge/x64 with
//                                PAGORIN_TWAIN=b, see bench/run-bridge-bench.sh)
//
// With a name for turns, the program takes turns with another one given the
// same name, of the other architecture, in the same prefix: the x86 library
// scanning directly, the reference for the x86 worker, and the x64 library
// with that worker. Each runs only while it holds the turn and hands it on
// after each format's batches (the two going first by turns, run after
// run), so that their batches alternate and meet the same load, and none
// overlaps the other program's work (a worker's start or end).
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "pagorin.h"

namespace {

double Now() {
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER value;
        QueryPerformanceFrequency(&value);
        return value;
    }();
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    return 1000.0 * static_cast<double>(counter.QuadPart) / static_cast<double>(frequency.QuadPart);
}

struct Figures {
    std::vector<double> values;
    double Median() const {
        std::vector<double> sorted = values;
        std::sort(sorted.begin(), sorted.end());
        const std::size_t n = sorted.size();
        return n == 0 ? 0 : n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
    }
    double Min() const {
        return values.empty() ? 0 : *std::min_element(values.begin(), values.end());
    }
    double Max() const {
        return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
    }
};

void Print(const char* what, const Figures& figures) {
    std::printf("  %-34s median %8.2f ms  (min %8.2f, max %8.2f)\n", what, figures.Median(),
                figures.Min(), figures.Max());
}

// Every value, in the order measured, for a script that pools several runs.
void PrintEach(const char* what, const Figures& figures) {
    std::printf("  each %s:", what);
    for (double value : figures.values) std::printf(" %.3f", value);
    std::printf("\n");
}

// The turn between two programs, by two auto-reset events named after the
// turn and each architecture; the x86 program takes the first turn.
class Turns {
public:
    explicit Turns(const char* name) {
        if (!name) return;
        const std::string base = std::string("Local\\") + name;
        const bool wide = sizeof(void*) == 8;
        mine_ = CreateEventA(nullptr, FALSE, FALSE, (base + (wide ? "-x64" : "-x86")).c_str());
        other_ = CreateEventA(nullptr, FALSE, FALSE, (base + (wide ? "-x86" : "-x64")).c_str());
        if (!mine_ || !other_) {
            std::fprintf(stderr, "no events for the turns: the program runs alone\n");
            return;
        }
        if (!wide) SetEvent(mine_);
        Await();
    }
    Turns(const Turns&) = delete;
    Turns& operator=(const Turns&) = delete;
    // The last turn is handed on for good.
    ~Turns() {
        if (other_) SetEvent(other_);
        if (mine_) CloseHandle(mine_);
        if (other_) CloseHandle(other_);
    }
    bool Taken() const { return mine_ && other_; }
    // Hands the turn on and waits until it comes back.
    void Pass() {
        if (!mine_ || !other_ || alone_) return;
        SetEvent(other_);
        Await();
    }

private:
    // A partner that does not hand the turn back within minutes has ended
    // or failed: the program goes on alone and says so.
    void Await() {
        if (WaitForSingleObject(mine_, 120000) != WAIT_OBJECT_0) {
            std::fprintf(stderr, "the other program did not hand the turn back: running alone\n");
            alone_ = true;
        }
    }

    HANDLE mine_ = nullptr;
    HANDLE other_ = nullptr;
    bool alone_ = false;
};

void __cdecl Ignore(ULONG_PTR, TW_UINT32, TW_UINT32, TW_INT32, const char*) {}

std::vector<TW_IDENTITY> List() {
    int count = 0;
    TW_IDENTITY* block = ScnListSources(&count);
    std::vector<TW_IDENTITY> list;
    if (block) list.assign(block, block + count);
    if (block) GlobalFree(block);
    return list;
}

// One duplex batch of the feeder's three sheets; the milliseconds per page,
// or a negative number when it did not give six.
double TimeBatch(SourceHandle* handle, const std::string& path) {
    const TW_UINT16 on = 1;
    ScnSetCapability(handle, CAP_DUPLEXENABLED, &on);
    handle->showUI = 0;
    const double start = Now();
    const int pages = ScnAcquire(handle, path.c_str(), 1, ScnOptSaveMode, ScnSaveFromOne);
    const double elapsed = Now() - start;
    return pages == 6 ? elapsed / pages : -1;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    Figures firstList, secondList, openDirect, openWorker;
    Figures pageDirect[2], pageWorker[2];
    int ways = 2;
    const char* const extensions[2] = {"bmp", "png"};
    CreateDirectoryW(L"bench-files", nullptr);
    Turns turns(argc > 2 ? argv[2] : nullptr);
    for (int run = 0; run < runs; ++run) {
        double start = Now();
        if (ScnOpenManager(Ignore, 0, nullptr, "Pagorin", "Bench", "Bridge", 1, 0, 0, 0) != 0) {
            std::fprintf(stderr, "ScnOpenManager failed\n");
            return 1;
        }
        std::vector<TW_IDENTITY> sources = List();
        firstList.values.push_back(Now() - start);
        // The x86 library, or an x64 one without a worker, has the direct
        // way alone: its figures are the reference for the worker's.
        const bool served = sources.size() == 2 && (sources[1].Id & 0x80000000u);
        if (run == 0) ways = served ? 2 : 1;
        if (sources.empty() || (ways == 2) != served) {
            std::fprintf(stderr, "expected the scanner directly and through the worker, found %u\n",
                         static_cast<unsigned>(sources.size()));
            return 1;
        }
        start = Now();
        List();
        secondList.values.push_back(Now() - start);

        // Every open starts with a feeder of three sheets: one open per batch.
        for (int format = 0; format < 2; ++format) {
            SourceHandle* handles[2] = {nullptr, nullptr};
            for (int way = 0; way < ways; ++way) {
                start = Now();
                if (ScnOpenSource(&sources[way], &handles[way]) != 0) {
                    std::fprintf(stderr, "ScnOpenSource failed\n");
                    return 1;
                }
                (way == 0 ? openDirect : openWorker).values.push_back(Now() - start);
            }
            // Here a batch right after another's BMP pages runs slower, so
            // no way may always come second. Alone, the program scans the
            // two ways first by turns, run after run. Taking turns with the
            // x86 program, which scans directly for the worker's reference,
            // the x64 one scans through the worker alone: a direct batch of
            // its own would come right before every worker batch.
            const int firstWay = !turns.Taken() && run % 2 != 0 ? 1 : 0;
            for (int i = 0; i < ways; ++i) {
                const int way = (firstWay + i) % ways;
                if (way == 0 && ways == 2 && turns.Taken()) continue;
                const std::string path = std::string("bench-files\\") + (way ? "w" : "d") +
                                         std::to_string(run) + "-###." + extensions[format];
                const double page = TimeBatch(handles[way], path);
                if (page < 0) {
                    std::fprintf(stderr, "a batch did not give six pages\n");
                    return 1;
                }
                // The first run's batches warm each program's process, and
                // only from the second on do the two programs follow each
                // other's batches equally often: they are not counted.
                if (run > 0 || runs == 1) {
                    (way == 0 ? pageDirect : pageWorker)[format].values.push_back(page);
                }
            }
            for (SourceHandle* handle : handles) ScnCloseSource(handle);
            // The programs go first by turns, run after run (ABBA): the x86
            // one keeps the turn after its last batch of an odd run, the x64
            // one after its last of an even run. So each program's batches
            // follow the other's of either format equally often.
            const bool last = format == 1;
            const bool wide = sizeof(void*) == 8;
            if (!(last && (run % 2 == 0) == wide)) turns.Pass();
        }
        ScnCloseManager();
    }

    std::printf("The worker's cost, %d runs, %s library (%s)\n", runs,
                sizeof(void*) == 8 ? "x64" : "x86",
                ways == 2 ? "the scanner directly and through the worker" : "the scanner directly");
    Print(ways == 2 ? "first ScnListSources (worker start)" : "first ScnListSources", firstList);
    Print("second ScnListSources", secondList);
    Print("ScnOpenSource, direct", openDirect);
    if (ways == 2) {
        Print("ScnOpenSource, worker", openWorker);
        std::printf("  ScnOpenSource added by the worker: %.2f ms (medians)\n",
                    openWorker.Median() - openDirect.Median());
    }
    for (int format = 0; format < 2; ++format) {
        const std::string direct = std::string("page, ") + extensions[format] + ", direct";
        const std::string worker = std::string("page, ") + extensions[format] + ", worker";
        if (!pageDirect[format].values.empty()) {
            Print(direct.c_str(), pageDirect[format]);
            PrintEach(direct.c_str(), pageDirect[format]);
        }
        if (ways == 1) continue;
        Print(worker.c_str(), pageWorker[format]);
        PrintEach(worker.c_str(), pageWorker[format]);
        if (pageDirect[format].values.empty()) continue;
        std::printf("  page time through the worker / direct (%s): %.3f (medians)\n",
                    extensions[format], pageWorker[format].Median() / pageDirect[format].Median());
    }
    return 0;
}
