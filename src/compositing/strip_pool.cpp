// The strip pool: its sleeping workers and the split of one frame's work into strips.
#include "compositing/strip_pool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/heap.h"

namespace velkaro::compositing {
namespace {

// A worker with no job for this long ends, its stack and scratch buffers with it: an
// export's workers are gone soon after the export, and the next job starts new ones.
constexpr auto kIdleEnd = std::chrono::seconds(2);

struct Job {
    const std::function<void(std::size_t)>* strip = nullptr;
    std::size_t count = 0;
    std::atomic<std::size_t> next{0};
    std::size_t helpers_wanted = 0;  // workers that may still join this job
    std::size_t done = 0;            // strips finished, under the pool's lock
    std::size_t active = 0;          // workers inside the job, under the pool's lock
    std::condition_variable finished;
};

class Pool {
public:
    static Pool& shared() {
        // Never destroyed: workers may still be parked when static destructors run.
        static Pool* pool = new Pool();
        return *pool;
    }

    void run(std::size_t count, unsigned threads, const std::function<void(std::size_t)>& strip) {
        Job job;
        job.strip = &strip;
        job.count = count;
        const std::size_t helpers = std::min<std::size_t>(count, std::max(threads, 1u)) - 1;
        job.helpers_wanted = helpers;
        {
            std::lock_guard lock(mu_);
            // Enough workers for every job at once: those busy (some inside strips of
            // other jobs), those the queued jobs still wait for, and this job's.
            grow(busy_ + waiting_ + helpers);
            if (helpers > 0) {
                waiting_ += helpers;
                jobs_.push_back(&job);
                // As many wake as the job can use: waking them all would have every idle
                // worker of the process take the lock only to sleep again, several times a
                // frame.
                for (std::size_t i = 0; i < helpers; ++i) wake_.notify_one();
            }
        }
        std::size_t mine = work(job);
        std::unique_lock lock(mu_);
        job.done += mine;
        // No worker may pick the job up once we stop waiting for it.
        if (auto it = std::find(jobs_.begin(), jobs_.end(), &job); it != jobs_.end()) {
            waiting_ -= job.helpers_wanted;
            jobs_.erase(it);
        }
        job.finished.wait(lock, [&] { return job.done == job.count && job.active == 0; });
    }

private:
    Pool() = default;

    // Strips claimed and run by this thread.
    static std::size_t work(Job& job) {
        std::size_t n = 0;
        for (;;) {
            const std::size_t k = job.next.fetch_add(1, std::memory_order_relaxed);
            if (k >= job.count) return n;
            (*job.strip)(k);
            ++n;
        }
    }

    void grow(std::size_t wanted) {  // under mu_
        const std::size_t cap = std::max<std::size_t>(std::thread::hardware_concurrency(), 2) * 2;
        wanted = std::min(wanted, cap);
        for (; workers_ < wanted; ++workers_)
            std::thread([this] {
                worker_loop();
                // The scratch buffers this thread leaves are freed as it ends.
                platform::give_back_free_memory_soon();
            }).detach();
    }

    void worker_loop() {
        std::unique_lock lock(mu_);
        for (;;) {
            if (!wake_.wait_for(lock, kIdleEnd, [&] { return !jobs_.empty(); })) {
                --workers_;
                return;
            }
            Job* job = jobs_.front();
            --waiting_;
            if (--job->helpers_wanted == 0) jobs_.pop_front();
            ++job->active;
            ++busy_;
            lock.unlock();
            const std::size_t n = work(*job);
            lock.lock();
            --busy_;
            job->done += n;
            if (--job->active == 0 && job->done == job->count) job->finished.notify_all();
        }
    }

    std::mutex mu_;
    std::condition_variable wake_;
    std::deque<Job*> jobs_;
    std::size_t workers_ = 0;  // running, idle or busy
    std::size_t busy_ = 0;     // workers inside a job
    std::size_t waiting_ = 0;  // workers the queued jobs still want
};

}  // namespace

void run_strips(std::size_t count, unsigned threads, const std::function<void(std::size_t)>& strip) {
    if (count == 0) return;
    if (count == 1 || threads <= 1) {
        for (std::size_t k = 0; k < count; ++k) strip(k);
        return;
    }
    Pool::shared().run(count, threads, strip);
}

}  // namespace velkaro::compositing
