#pragma once
// Fails the run instead of hanging CI when a blocking point deadlocks: a test
// that keeps one alive for longer than its limit aborts the program.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

class TestWatchdog
{
public:
    explicit TestWatchdog(int seconds = 60)
        : m_Thread([this, seconds] {
              std::unique_lock<std::mutex> lock(m_Mutex);
              if (!m_Done.wait_for(lock, std::chrono::seconds(seconds), [this] { return m_Finished; }))
              {
                  std::fprintf(stderr, "Watchdog: the test blocked for %d s\n", seconds);
                  std::abort();
              }
          })
    {
    }
    ~TestWatchdog()
    {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Finished = true;
        }
        m_Done.notify_one();
        m_Thread.join();
    }
    TestWatchdog(const TestWatchdog&) = delete;
    TestWatchdog& operator=(const TestWatchdog&) = delete;

private:
    std::mutex m_Mutex;
    std::condition_variable m_Done;
    bool m_Finished = false;
    std::thread m_Thread;
};
