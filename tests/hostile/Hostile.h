// Shared pieces of the hostile-input tests: a seeded random source, the
// rounds to run, and a watchdog that turns a hang into a failure naming the
// case that hung.
#pragma once

#include <windows.h>

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace qrx::hostile {

// Every case is made from its seed alone, so a failing seed is run again
// with QRX_HOSTILE_SEED=<seed>.
class TRandom {
 public:
  explicit TRandom(std::uint64_t seed) : gen_(seed * 0x9E3779B97F4A7C15ull + 0x2545F4914F6CDD1Dull) {}
  size_t Below(size_t n) { return n == 0 ? 0 : static_cast<size_t>(gen_() % n); }
  bool OneIn(size_t n) { return Below(n) == 0; }
  std::uint8_t Byte() { return static_cast<std::uint8_t>(gen_()); }
  template <class T>
  const T& Pick(const std::vector<T>& v) {
    return v[Below(v.size())];
  }

 private:
  std::mt19937_64 gen_;
};

inline std::uint64_t EnvNumber(const char* name, std::uint64_t fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::strtoull(v, nullptr, 10) : fallback;
}

// The seeds of one test: QRX_HOSTILE_SEED alone when it is set, otherwise
// the fixed seeds (once found a fault) and `rounds` more from `first` on
// (QRX_HOSTILE_ROUNDS changes how many).
inline std::vector<std::uint64_t> Seeds(const std::vector<std::uint64_t>& fixed, std::uint64_t first,
                                        std::uint64_t rounds) {
  if (std::getenv("QRX_HOSTILE_SEED")) return {EnvNumber("QRX_HOSTILE_SEED", 0)};
  std::vector<std::uint64_t> seeds = fixed;
  rounds = EnvNumber("QRX_HOSTILE_ROUNDS", rounds);
  for (std::uint64_t i = 0; i < rounds; ++i) seeds.push_back(first + i);
  return seeds;
}

// A case that has not ended after the limit is a hang: the program says
// which one and ends with a failure (a test that merely waits would hold the
// whole suite until CTest's own limit).
class TWatchdog {
 public:
  explicit TWatchdog(unsigned limitSeconds) : limit_(limitSeconds), thread_([this] { Watch(); }) {}
  ~TWatchdog() {
    {
      std::lock_guard<std::mutex> lock(m_);
      quit_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  void Arm(const std::string& what) {
    std::lock_guard<std::mutex> lock(m_);
    what_ = what;
    ++generation_;
    armed_ = true;
    cv_.notify_all();
  }
  void Disarm() {
    std::lock_guard<std::mutex> lock(m_);
    armed_ = false;
    ++generation_;
    cv_.notify_all();
  }

 private:
  void Watch() {
    std::unique_lock<std::mutex> lock(m_);
    while (!quit_) {
      if (!armed_) {
        cv_.wait(lock);
        continue;
      }
      const std::uint64_t seen = generation_;
      if (!cv_.wait_for(lock, std::chrono::seconds(limit_), [&] { return quit_ || generation_ != seen; })) {
        std::fprintf(stderr, "HANG: %s did not end within %u s\n", what_.c_str(), limit_);
        std::fflush(stderr);
        TerminateProcess(GetCurrentProcess(), 3);
      }
    }
  }

  unsigned limit_;
  std::mutex m_;
  std::condition_variable cv_;
  bool quit_ = false;
  bool armed_ = false;
  std::uint64_t generation_ = 0;
  std::string what_;
  std::thread thread_;
};

// Arms the watchdog for one case and disarms it on every way out.
class TCase {
 public:
  TCase(TWatchdog& dog, const std::string& what) : dog_(dog) { dog_.Arm(what); }
  ~TCase() { dog_.Disarm(); }

 private:
  TWatchdog& dog_;
};

}  // namespace qrx::hostile
