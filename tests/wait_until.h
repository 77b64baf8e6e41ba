// Waiting for an event in a test: the condition is checked until it holds,
// so an idle machine never waits longer than the event takes. The bound only
// ends a wait that will never succeed; it is far above what any event here
// takes even with many times more runnable processes than cores (a process
// start under AddressSanitizer, pcscd reporting a card, a refresh), so that
// a loaded machine slows the tests down without failing them.
#ifndef TOLVEX_TESTS_WAIT_UNTIL_H
#define TOLVEX_TESTS_WAIT_UNTIL_H

#include <chrono>
#include <thread>

constexpr std::chrono::seconds kEventBound{60};

// True as soon as done() returns true; false when it still does not after
// `bound`. done() runs at least once, then every `gap`.
template <class Done>
bool wait_until(Done done, std::chrono::milliseconds bound = kEventBound,
                std::chrono::milliseconds gap = std::chrono::milliseconds(20)) {
  const auto end = std::chrono::steady_clock::now() + bound;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(gap);
  }
}

#endif
