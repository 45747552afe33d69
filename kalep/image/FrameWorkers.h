#pragma once
// Runs one job per frame on a few threads: frames are taken in ascending
// order, and a failure is reported as the lowest failing frame's, so the
// outcome is the same for any thread count.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace kalep {

// The threads a request of `threads` gives for `count` jobs: 0 asks for one
// per core; never more than the jobs, never fewer than one.
inline unsigned frameWorkerCount(unsigned threads, std::uint32_t count) {
    if (threads == 0) {
        threads = std::max(1u, std::thread::hardware_concurrency());
    }
    return static_cast<unsigned>(std::max<std::uint32_t>(1, std::min<std::uint32_t>(threads, count)));
}

// Calls work(worker, index) for every index below count, worker being the
// number (below frameWorkerCount) of the thread that runs it. Once a call
// throws, no further index is started; after every started call has ended,
// the exception of the lowest index that threw is rethrown. With one
// worker everything runs on the calling thread.
template <class Work>
void forEachFrame(std::uint32_t count, unsigned threads, Work&& work) {
    const unsigned workers = frameWorkerCount(threads, count);
    std::atomic<std::uint32_t> next{0};
    std::atomic<bool> failed{false};
    std::mutex errorLock;
    std::exception_ptr error;
    std::uint32_t errorIndex = count;
    auto run = [&](unsigned worker) {
        while (!failed.load(std::memory_order_relaxed)) {
            const std::uint32_t index = next.fetch_add(1, std::memory_order_relaxed);
            if (index >= count) {
                return;
            }
            try {
                work(worker, index);
            } catch (...) {
                std::lock_guard<std::mutex> lock(errorLock);
                if (index < errorIndex) {
                    errorIndex = index;
                    error = std::current_exception();
                }
                failed.store(true, std::memory_order_relaxed);
            }
        }
    };
    if (workers == 1) {
        run(0);
    } else {
        std::vector<std::thread> pool;
        pool.reserve(workers - 1);
        try {
            for (unsigned w = 1; w < workers; ++w) {
                pool.emplace_back(run, w);
            }
        } catch (...) {
            // No thread could be started: the ones there are do the work.
        }
        run(0);
        for (std::thread& thread : pool) {
            thread.join();
        }
    }
    if (error) {
        std::rethrow_exception(error);
    }
}

}  // namespace kalep
