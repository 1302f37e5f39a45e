#pragma once
// Runs one function over a range of indices on a few worker threads. Each
// call writes its result into its own slot (of a vector sized beforehand), so
// the caller folds the results in index order afterwards and the outcome is
// the same whatever the number of threads.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace zorv::util {

inline constexpr unsigned kMaxWorkers = 8;

// Calls f(i) once for every i in [0, n), handing out runs of `grain` indices
// to up to kMaxWorkers threads, the calling one among them (all on the calling
// thread when the range is small). The first exception that f throws stops the
// handing out of further indices and is thrown again here, once every thread
// has finished.
template <class F>
void parallel_for(std::size_t n, F&& f, std::size_t grain = 16) {
    grain = std::max<std::size_t>(grain, 1);
    const unsigned hardware = std::thread::hardware_concurrency();
    const std::size_t runs = (n + grain - 1) / grain;
    const std::size_t workers = std::min<std::size_t>({hardware == 0 ? 1u : hardware, kMaxWorkers, runs});
    if (workers <= 1) {
        for (std::size_t i = 0; i < n; ++i) f(i);
        return;
    }
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::exception_ptr error;
    std::mutex error_mutex;
    auto run = [&] {
        try {
            while (!failed.load(std::memory_order_relaxed)) {
                const std::size_t start = next.fetch_add(grain, std::memory_order_relaxed);
                if (start >= n) break;
                const std::size_t end = std::min(n, start + grain);
                for (std::size_t i = start; i < end; ++i) f(i);
            }
        } catch (...) {
            std::lock_guard lock(error_mutex);
            if (!error) error = std::current_exception();
            failed = true;
        }
    };
    std::vector<std::thread> threads;
    threads.reserve(workers - 1);
    for (std::size_t t = 1; t < workers; ++t) {
        try {
            threads.emplace_back(run);
        } catch (const std::system_error&) {
            break;  // no more threads to be had: the others share the work
        }
    }
    run();
    for (auto& thread : threads) thread.join();
    if (error) std::rethrow_exception(error);
}

}  // namespace zorv::util
