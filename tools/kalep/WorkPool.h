#pragma once
// Work spread over threads: every index below a count handed to the next
// free worker, each worker with state of its own (an open file, say), the
// caller's thread kept free to report progress.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace kalep_tool {

// Calls makeWorker() once in each of up to jobs threads; the callable it
// returns is called with indices until none is left. tick(done) runs on the
// calling thread every 100 ms or so and once at the end. The first exception
// a worker lets out stops the handing out and is thrown here after every
// thread has ended; callers that want every index done catch inside.
template <typename MakeWorker, typename Tick>
void forEachIndex(std::size_t count, unsigned jobs, MakeWorker makeWorker, Tick tick) {
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> done{0};
    std::atomic<bool> stop{false};
    std::exception_ptr failure;
    std::mutex lock;
    std::condition_variable finished;
    unsigned running = 0;
    auto work = [&] {
        try {
            auto worker = makeWorker();
            for (;;) {
                const std::size_t index = next.fetch_add(1);
                if (index >= count || stop.load()) {
                    break;
                }
                worker(index);
                done.fetch_add(1);
            }
        } catch (...) {
            std::lock_guard<std::mutex> guard(lock);
            if (!failure) {
                failure = std::current_exception();
            }
            stop.store(true);
        }
        std::lock_guard<std::mutex> guard(lock);
        --running;
        finished.notify_all();
    };
    const unsigned threads = static_cast<unsigned>(std::min<std::size_t>(std::max(1u, jobs), count));
    std::vector<std::thread> pool;
    pool.reserve(threads);
    std::exception_ptr startFailure;
    for (unsigned t = 0; t < threads; ++t) {
        {
            std::lock_guard<std::mutex> guard(lock);
            ++running;
        }
        try {
            pool.emplace_back(work);
        } catch (...) {
            // No thread to be had: the ones started finish, then the error.
            std::lock_guard<std::mutex> guard(lock);
            --running;
            stop.store(true);
            startFailure = std::current_exception();
            break;
        }
    }
    {
        std::unique_lock<std::mutex> guard(lock);
        while (running > 0) {
            if (!finished.wait_for(guard, std::chrono::milliseconds(100), [&] { return running == 0; })) {
                guard.unlock();
                tick(done.load());
                guard.lock();
            }
        }
    }
    for (std::thread& thread : pool) {
        thread.join();
    }
    tick(done.load());
    if (startFailure) {
        std::rethrow_exception(startFailure);
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

}  // namespace kalep_tool
