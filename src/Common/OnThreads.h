// Work split over threads for the length of one call.
#ifndef COMMON_ONTHREADS_H_
#define COMMON_ONTHREADS_H_

#include <exception>
#include <thread>
#include <vector>

// Calls work(k) for every k below n: k 0 on the calling thread, the others
// on threads of their own. Returns once every call has returned, rethrowing
// what the call of the lowest k that threw threw.
template <class Work>
void onThreads(unsigned n, Work work) {
  std::vector<std::exception_ptr> failed(n > 0 ? n : 1);
  {
    // Joined as they go, also when starting one fails.
    std::vector<std::jthread> threads;
    threads.reserve(n);
    for (unsigned k = 1; k < n; ++k) {
      threads.emplace_back([&work, &failed, k] {
        try {
          work(k);
        } catch (...) {
          failed[k] = std::current_exception();
        }
      });
    }
    try {
      work(0u);
    } catch (...) {
      failed[0] = std::current_exception();
    }
  }
  for (const std::exception_ptr& thrown : failed) {
    if (thrown) std::rethrow_exception(thrown);
  }
}

#endif  // COMMON_ONTHREADS_H_
